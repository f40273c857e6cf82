// The host sink on a real X server (a private Xvfb) against bare XTEST loops on a connection of
// their own, in the same run. Both sides make a round trip every 1000 calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "kit/media/X11Poster.hpp"
#include "platform/clipboard/X11Clipboard.hpp"
#include "testing/Process.hpp"
#include "testing/XvfbServer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Started on the first call and then shared by the benchmarks of this process, so starting Xvfb
// falls outside the timed loops. The static owns it until exit.
qx::testing::XvfbServer& server() {
  static auto s = std::make_unique<qx::testing::XvfbServer>();
  return *s;
}

qx::X11Sink openSink(benchmark::State& state) {
  auto s = qx::openX11Sink(server().displayName(), qx::X11SinkOptions{});
  if (!s) state.SkipWithError(s.error().message.c_str());
  return s ? *s : qx::X11Sink{};
}

struct Bare {
  xcb_connection_t* c;
  xcb_window_t root;
  Bare() {
    c = xcb_connect(server().displayName().c_str(), nullptr);
    // The root window of the display's first screen. motion() needs it because its coordinates are
    // relative to a root.
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }
  ~Bare() { xcb_disconnect(c); }
  // xcb answers a connection's requests in order, so the reply to this cheap query proves that the
  // server has handled the fake input sent before it. The caller owns the reply, hence the free.
  void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
  // The detail 0 makes x and y an absolute position rather than a step. Like button() and key(),
  // this only queues the request; it leaves with the next flush or sync.
  void motion(std::int16_t x) { xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, x, 500, 0); }
  void button(bool press) {
    xcb_test_fake_input(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  void key(bool press) {
    xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, 38, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
};

// One operation per iteration, a round trip every 1000.
template <class Op>
void sinkLoop(benchmark::State& state, qx::X11Sink& x, Op op) {
  std::int64_t i = 0;
  for (auto _ : state) {
    op(i);
    // i is raised after op has seen it, so op gets 0 to 999 before the first round trip. This
    // bounds how much unhandled input can pile up on the server.
    if (++i % 1000 == 0) x.poster->sync();
  }
  // Timing has stopped here. This last round trip drains what came after the last full thousand.
  x.poster->sync();
  state.SetItemsProcessed(state.iterations());
}

template <class Op>
void bareLoop(benchmark::State& state, Bare& b, Op op) {
  std::int64_t i = 0;
  for (auto _ : state) {
    op(i);
    // One flush for each iteration, whatever op queued: a press and its release share a write,
    // while two iterations never do.
    xcb_flush(b.c);
    if (++i % 1000 == 0) b.sync();
  }
  b.sync();
  state.SetItemsProcessed(state.iterations());
}

void BM_SinkPointer(benchmark::State& state) {
  auto x = openSink(state);
  if (!x.sink) return;
  x.sink->move(1, 0);  // the first call reads the pointer; the loop stays inside the base-point window
  // Even i steps left and odd i steps right. After the move of +1 above, the offset goes 0, 1, 0,
  // 1, so the pointer never drifts however many iterations run.
  sinkLoop(state, x, [&](std::int64_t i) { x.sink->move((i & 1) ? 1 : -1, 0); });
}
// Wall time, because the round trips wait for another process and CPU time would leave that wait
// out of the rate.
BENCHMARK(BM_SinkPointer)->UseRealTime();

void BM_BarePointer(benchmark::State& state) {
  Bare b;
  // x alternates between 500 and 501, so each motion really changes the position.
  bareLoop(state, b, [&](std::int64_t i) { b.motion(static_cast<std::int16_t>(500 + (i & 1))); });
}
BENCHMARK(BM_BarePointer)->UseRealTime();

void BM_SinkClick(benchmark::State& state) {
  auto x = openSink(state);
  if (!x.sink) return;
  // One ClickEvent is one item. The bare side also counts a press with its release as one, so the
  // two rates compare clicks and not requests.
  sinkLoop(state, x, [&](std::int64_t) { x.sink->apply(qx::ClickEvent{qx::MouseButton::left, 1}); });
}
BENCHMARK(BM_SinkClick)->UseRealTime();

void BM_BareClick(benchmark::State& state) {
  Bare b;
  bareLoop(state, b, [&](std::int64_t) {
    b.button(true);
    b.button(false);
  });
}
BENCHMARK(BM_BareClick)->UseRealTime();

void BM_SinkKey(benchmark::State& state) {
  auto x = openSink(state);
  if (!x.sink) return;
  // A press and its release that arrived together (one data body), as the bare loop's one flush.
  sinkLoop(state, x, [&](std::int64_t) {
    x.sink->beginBatch();
    x.sink->apply(qx::HidKeyEvent{4, true});
    x.sink->apply(qx::HidKeyEvent{4, false});
    x.sink->endBatch();
  });
}
BENCHMARK(BM_SinkKey)->UseRealTime();

void BM_BareKey(benchmark::State& state) {
  Bare b;
  bareLoop(state, b, [&](std::int64_t) {
    b.key(true);
    b.key(false);
  });
}
BENCHMARK(BM_BareKey)->UseRealTime();

struct Percentiles {
  double p50, p99, max;
};

// Sorts the caller's vector in place, so the order of the samples is lost. It must not be empty,
// since elements are read unconditionally. With 100000 samples p50 is index 50000 and p99 is index
// 99000, which leaves 999 samples above it.
Percentiles percentiles(std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
}

// Sets NAME_p50_us, NAME_p99_us and NAME_max_us; returns the p99.
double record(benchmark::State& state, const char* name, std::vector<double>& us) {
  const Percentiles p = percentiles(us);
  state.counters[std::string(name) + "_p50_us"] = p.p50;
  state.counters[std::string(name) + "_p99_us"] = p.p99;
  state.counters[std::string(name) + "_max_us"] = p.max;
  return p.p99;
}

// From entering the operation to the return of its flush, 100 000 samples each. The manual
// time of the run is the worst p99 of the three, so that its rate is 1/p99.
void BM_SinkLatency(benchmark::State& state) {
  auto x = openSink(state);
  if (!x.sink) return;
  constexpr int samples = 100000;
  for (auto _ : state) {
    // The first move also reads the pointer, so it is timed into a counter of its own and stays
    // out of the percentiles.
    const auto t0 = Clock::now();
    x.sink->move(1, 0);
    state.counters["first_move_us"] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    double worst = 0;
    const auto measure = [&](const char* name, auto&& op) {
      std::vector<double> us;
      // Reserved up front so that the vector does not reallocate between samples.
      us.reserve(samples);
      for (int i = 0; i < samples; ++i) {
        const auto a = Clock::now();
        op(i);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
        // Outside the timed span. The last one follows sample 100000, so the next operation starts
        // with the previous one's input handled.
        if ((i + 1) % 1000 == 0) x.poster->sync();
      }
      worst = std::max(worst, record(state, name, us));
    };
    measure("move", [&](int i) { x.sink->move((i & 1) ? 1 : -1, 0); });
    measure("click", [&](int) { x.sink->apply(qx::ClickEvent{qx::MouseButton::left, 1}); });
    // Even i presses and odd i releases, so a sample is half a keystroke. The even sample count
    // leaves the key up at the end.
    measure("key", [&](int i) { x.sink->apply(qx::HidKeyEvent{4, (i & 1) == 0}); });
    // Microseconds to seconds: a worst p99 of 25 becomes 0.000025 s, a rate of 40000 per second.
    state.SetIterationTime(worst / 1e6);
  }
}
BENCHMARK(BM_SinkLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BareLatency(benchmark::State& state) {
  Bare b;
  constexpr int samples = 100000;
  for (auto _ : state) {
    double worst = 0;
    const auto measure = [&](const char* name, auto&& op) {
      std::vector<double> us;
      us.reserve(samples);
      for (int i = 0; i < samples; ++i) {
        const auto a = Clock::now();
        op(i);
        // Inside the timed span, because the bare calls only queue; without it the samples would
        // show the cost of filling a buffer.
        xcb_flush(b.c);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
        if ((i + 1) % 1000 == 0) b.sync();
      }
      worst = std::max(worst, record(state, name, us));
    };
    measure("move", [&](int i) { b.motion(static_cast<std::int16_t>(500 + (i & 1))); });
    measure("click", [&](int) {
      b.button(true);
      b.button(false);
    });
    measure("key", [&](int i) { b.key((i & 1) == 0); });
    state.SetIterationTime(worst / 1e6);
  }
}
BENCHMARK(BM_BareLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The caller passes the number of characters because text.size() counts UTF-8 bytes: the non-Latin
// text has 8 characters in 24 bytes.
void typeText(benchmark::State& state, const std::string& text, std::int64_t characters) {
  auto x = openSink(state);
  if (!x.sink) return;
  for (auto _ : state) {
    x.sink->apply(qx::TextEvent{text});
    // A round trip for each text, so an iteration covers the server's handling of it and not just
    // the sending.
    x.poster->sync();
  }
  state.SetItemsProcessed(state.iterations() * characters);
  // More distinct characters than spare keycodes make typing wait for the rebind guard.
  state.counters["spare_keycodes"] = static_cast<double>(x.poster->spareKeycodes().size());
}
void BM_TypeAscii(benchmark::State& state) { typeText(state, "the quick brown fox", 19); }
BENCHMARK(BM_TypeAscii)->UseRealTime();
void BM_TypeNonLatin(benchmark::State& state) {
  typeText(state, "\u65E5\u672C\u8A9E\u306E\u6587\u7AE0\u3067\u3059", 8);
}
BENCHMARK(BM_TypeNonLatin)->UseRealTime();

std::string bigText() {
  std::string s;
  // Repeats a to z until the text holds 262144 bytes (256 KiB).
  for (std::size_t i = 0; s.size() < 262144; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Owner and reader are separate clipboard objects opened on the same display. The owner has to
// stay alive through the loop, since an X selection is served by its owner.
void BM_ClipboardFromClipboard(benchmark::State& state) {
  auto owner = qx::X11Clipboard::open(server().displayName());
  auto reader = qx::X11Clipboard::open(server().displayName());
  const std::string text = bigText();
  owner->set(text);
  for (auto _ : state) {
    auto got = reader->get();
    // Only the length is compared, as comparing the bytes would add to the timed work.
    if (!got || got->size() != text.size()) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ClipboardFromClipboard)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ClipboardFromXclip(benchmark::State& state) {
  const std::string file = "/tmp/qx-bench-clip-" + std::to_string(::getpid());
  const std::string text = bigText();
  // The temporary stream closes at the end of this statement, so the text is on file before xclip
  // is started.
  std::ofstream(file, std::ios::binary) << text;
  qx::testing::ProcessOptions o;
  // With -quiet xclip stays in the foreground, so the spawned child is the selection's owner and
  // stop() below ends it. Otherwise it would fork into the background.
  o.argv = {"xclip", "-selection", "clipboard", "-i", "-quiet", file};
  o.setEnv = {{"DISPLAY", server().displayName()}};
  auto xclip = qx::testing::ChildProcess::spawn(o);
  auto reader = qx::X11Clipboard::open(server().displayName());
  // xclip takes the selection some time after the spawn, so the reader polls until the whole text
  // is there. Running out of the 3 seconds is not reported here; the length check in the loop does
  // that.
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < deadline && reader->get() != text) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto _ : state) {
    auto got = reader->get();
    if (!got || got->size() != text.size()) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  xclip.stop();
  ::unlink(file.c_str());
}
BENCHMARK(BM_ClipboardFromXclip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
