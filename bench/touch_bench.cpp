// Cost per touch event of the touch recognisers, per sample of the pointer acceleration and per
// key press of the key translation. Traces are made at start-up from a fixed seed and replayed
// through a fresh value on every iteration. Each figure is reported in ns per event.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kit/controller/DirectTouch.hpp"
#include "kit/controller/PadGestures.hpp"
#include "kit/media/Acceleration.hpp"
#include "kit/media/HIDKeys.hpp"

namespace {

using namespace qx;

// One step of a recorded trace, with t in seconds. Tick and checkHold events carry just a time,
// and their id and point are placeholders.
struct Event {
  enum class Kind : std::uint8_t { began, moved, ended, tick, checkHold } kind;
  std::int64_t id = 0;
  Point p;
  double t = 0;
};

using Trace = std::vector<Event>;

// Seconds between two samples at 120 Hz, about 8.3 ms.
constexpr double frame = 1.0 / 120;
constexpr Acceleration trackpad{1, 2, 0.2, 1.2};

// One finger moving at 120 Hz along a wandering path, well past the dead zone.
Trace motionTrace(std::mt19937_64& rng) {
  Trace trace;
  std::normal_distribution<double> turn(0, 0.3);
  std::uniform_real_distribution<double> speed(0.5, 12);
  Point p{500, 500};
  double heading = 0;
  trace.push_back({Event::Kind::began, 1, p, 0});
  // Moves fall on frames 1 to 1000 and the lift on frame 1001, so with the first touch the trace
  // has 1002 events.
  for (int i = 1; i <= 1000; ++i) {
    // The random turn is added to the previous heading, so the path bends gradually instead of
    // jumping about.
    heading += turn(rng);
    const double step = speed(rng);
    p = {p.x + std::cos(heading) * step, p.y + std::sin(heading) * step};
    trace.push_back({Event::Kind::moved, 1, p, i * frame});
  }
  trace.push_back({Event::Kind::ended, 1, p, 1001 * frame});
  return trace;
}

// Two fingers scrolling fast, lifting, then 250 ticks of momentum.
Trace scrollTrace(std::mt19937_64& rng) {
  Trace trace;
  std::uniform_real_distribution<double> step(8, 20);
  Point a{300, 200};
  Point b{400, 200};
  trace.push_back({Event::Kind::began, 1, a, 0});
  trace.push_back({Event::Kind::began, 2, b, 0});
  double t = 0;
  for (int i = 0; i < 60; ++i) {
    t += frame;
    // Both fingers get the same dy, which keeps them 100 apart and leaves no spreading in the
    // trace. At 8 to 20 per frame they move 960 to 2400 units per second.
    const double dy = step(rng);
    a.y += dy;
    b.y += dy;
    trace.push_back({Event::Kind::moved, 1, a, t});
    trace.push_back({Event::Kind::moved, 2, b, t});
  }
  // The lift comes half a frame after the last move, so the fingers are still fast when they
  // leave, which is what momentum starts from.
  t += frame / 2;
  trace.push_back({Event::Kind::ended, 1, a, t});
  trace.push_back({Event::Kind::ended, 2, b, t});
  // 250 ticks at 120 Hz cover about 2.1 s after the lift.
  for (int i = 0; i < 250; ++i) {
    t += frame;
    trace.push_back({Event::Kind::tick, 0, {}, t});
  }
  return trace;
}

// Two fingers spreading and closing again, several times.
Trace pinchTrace(std::mt19937_64& rng) {
  Trace trace;
  std::uniform_real_distribution<double> jitter(-0.5, 0.5);
  double t = 0;
  for (int session = 0; session < 4; ++session) {
    trace.push_back({Event::Kind::began, 1, {400, 400}, t});
    trace.push_back({Event::Kind::began, 2, {500, 400}, t});
    for (int i = 0; i < 120; ++i) {
      t += frame;
      // One full sine period in 120 steps: the offset from the resting finger is 100 at i = 0, 250
      // at i = 30, 100 at i = 60 and -50 at i = 90, where the moving finger is on the other side.
      const double spread = 100 + 150 * std::sin(i * 3.14159265358979 / 60);
      trace.push_back({Event::Kind::moved, 2, {400 + spread + jitter(rng), 400 + jitter(rng)}, t});
    }
    t += frame;
    // No position is needed here, as BM_PadGestures passes none to touchEnded.
    trace.push_back({Event::Kind::ended, 1, {}, t});
    trace.push_back({Event::Kind::ended, 2, {}, t});
    t += 0.5;
  }
  return trace;
}

// Single and double taps at wandering places.
Trace tapTrace(std::mt19937_64& rng) {
  Trace trace;
  std::uniform_real_distribution<double> place(100, 900);
  std::uniform_real_distribution<double> wobble(-3, 3);
  double t = 0;
  for (int i = 0; i < 200; ++i) {
    const Point p{place(rng), place(rng)};
    // Even rounds tap once and odd rounds twice, which gives 300 taps of three events.
    const int taps = i % 2 + 1;
    for (int k = 0; k < taps; ++k) {
      trace.push_back({Event::Kind::began, 1, p, t});
      t += 0.08;
      trace.push_back({Event::Kind::moved, 1, {p.x + wobble(rng), p.y + wobble(rng)}, t});
      t += 0.04;
      trace.push_back({Event::Kind::ended, 1, p, t});
      // A tap lasts 0.08 + 0.04 = 0.12 s. The second tap of a pair starts 0.1 s after the first
      // lift, while separate rounds are 0.6 s apart because of the further 0.5 s below.
      t += 0.1;
    }
    t += 0.5;
  }
  return trace;
}

// Taps, drags and holds on the picture itself.
Trace directTrace(std::mt19937_64& rng) {
  Trace trace;
  std::uniform_real_distribution<double> place(100, 900);
  double t = 0;
  for (int i = 0; i < 150; ++i) {
    Point p{place(rng), place(rng)};
    trace.push_back({Event::Kind::began, 1, p, t});
    switch (i % 3) {
      case 0:  // tap
        t += 0.1;
        trace.push_back({Event::Kind::checkHold, 0, {}, t});
        break;
      case 1:  // drag
        // 20 steps of 3 move the finger 60 to the right in about 0.17 s.
        for (int k = 0; k < 20; ++k) {
          t += frame;
          p.x += 3;
          trace.push_back({Event::Kind::moved, 1, p, t});
        }
        break;
      case 2:  // hold
        // Polls every 0.07 s up to 0.56 s with the finger resting, the way a timer would ask
        // whether the touch has become a hold.
        for (int k = 0; k < 8; ++k) {
          t += 0.07;
          trace.push_back({Event::Kind::checkHold, 0, {}, t});
        }
        break;
    }
    t += 0.05;
    trace.push_back({Event::Kind::ended, 1, p, t});
    t += 0.6;
  }
  return trace;
}

struct Traces {
  Trace motion, scroll, pinch, taps, padAll, direct;
};

const Traces& traces() {
  // Built on the first call and shared afterwards. One generator runs through the trace functions
  // in turn, so reordering them or changing how many numbers one draws alters the traces made
  // after it.
  static const Traces all = [] {
    std::mt19937_64 rng(0x70C4);
    Traces t;
    t.motion = motionTrace(rng);
    t.scroll = scrollTrace(rng);
    t.pinch = pinchTrace(rng);
    t.taps = tapTrace(rng);
    // Each part ends with its fingers lifted, so the next one starts with none down. The sum is
    // 1002 + 374 + 496 + 900 = 2772 events.
    for (const Trace* part : {&t.motion, &t.scroll, &t.pinch, &t.taps}) {
      t.padAll.insert(t.padAll.end(), part->begin(), part->end());
    }
    t.direct = directTrace(rng);
    return t;
  }();
  return all;
}

// The index is not checked and must be 0 to 5, in the order of the table; 5 is the direct trace.
// The reference stays valid because the traces are static.
const Trace& traceFor(std::int64_t which) {
  const Traces& t = traces();
  const Trace* table[] = {&t.motion, &t.scroll, &t.pinch, &t.taps, &t.padAll, &t.direct};
  return *table[which];
}

void perEvent(benchmark::State& state, std::size_t events) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
  // The flags multiply the events by the iterations, divide by the time and invert the result,
  // giving seconds per event: 1000 events in 20 µs come out as 2e-8 s, that is 20 ns.
  state.counters["ns_per_event"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// The trace's own events through a fresh recogniser. Traces: 0 motion, 1 scroll, 2 pinch,
// 3 taps, 4 all four in a row.
void BM_PadGestures(benchmark::State& state) {
  const Trace& trace = traceFor(state.range(0));
  for (auto _ : state) {
    // A new recogniser per pass keeps state from one replay out of the next. Its construction is
    // timed too, spread over the trace's events.
    PadGestures pad(trackpad, 1, false, std::nullopt);
    for (const Event& e : trace) {
      switch (e.kind) {
        case Event::Kind::began: benchmark::DoNotOptimize(pad.touchBegan(e.id, e.p, e.t)); break;
        case Event::Kind::moved: benchmark::DoNotOptimize(pad.touchMoved(e.id, e.p, e.t)); break;
        case Event::Kind::ended: benchmark::DoNotOptimize(pad.touchEnded(e.id, false, e.t)); break;
        case Event::Kind::tick: benchmark::DoNotOptimize(pad.tick(e.t)); break;
        // The traces used here hold no checkHold events; the case completes the switch.
        case Event::Kind::checkHold: break;
      }
    }
    benchmark::ClobberMemory();
  }
  perEvent(state, trace.size());
}
BENCHMARK(BM_PadGestures)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

void BM_DirectTouch(benchmark::State& state) {
  const Trace& trace = traceFor(5);
  for (auto _ : state) {
    DirectTouch touch;
    for (const Event& e : trace) {
      // The scaled position has to fit 16 bits. A drag from x = 900 ends at 960, and 960 * 60 =
      // 57600 is below 65535; a trace reaching beyond 1092 would no longer convert.
      const PointerCoordinates position{static_cast<std::uint16_t>(e.p.x * 60), static_cast<std::uint16_t>(e.p.y * 60)};
      switch (e.kind) {
        case Event::Kind::began: benchmark::DoNotOptimize(touch.touchBegan(e.id, position, e.p, e.t)); break;
        case Event::Kind::moved: benchmark::DoNotOptimize(touch.touchMoved(e.id, position, e.p)); break;
        case Event::Kind::ended: benchmark::DoNotOptimize(touch.touchEnded(e.id, position, false, e.p, e.t)); break;
        case Event::Kind::checkHold: benchmark::DoNotOptimize(touch.checkHold(e.t)); break;
        case Event::Kind::tick: break;
      }
    }
    benchmark::ClobberMemory();
  }
  perEvent(state, trace.size());
}
BENCHMARK(BM_DirectTouch);

// The unavoidable cost of returning one output for every event of the same trace.
void BM_OneOutputReference(benchmark::State& state) {
  const Trace& trace = traceFor(state.range(0));
  for (auto _ : state) {
    for (const Event& e : trace) {
      std::vector<PadGestures::Output> out;
      // A one-element vector, so each event pays for an allocation and its release.
      out.emplace_back(PadGestures::PointerOutput{e.p.x, e.t});
      benchmark::DoNotOptimize(out);
    }
    benchmark::ClobberMemory();
  }
  perEvent(state, trace.size());
}
BENCHMARK(BM_OneOutputReference)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5);

struct Sample {
  double dx, dy, dt;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    // A generator of its own, so changes to the traces leave these samples as they are.
    std::mt19937_64 rng(0xACCE1);
    std::uniform_real_distribution<double> move(-30, 30);
    std::uniform_real_distribution<double> step(0.002, 0.03);
    std::vector<Sample> s(10000);
    // Braced initialisers are evaluated left to right, which fixes the order of the three draws.
    for (auto& x : s) x = {move(rng), move(rng), step(rng)};
    return s;
  }();
  return all;
}

void BM_AccelerationApply(benchmark::State& state) {
  const auto& all = samples();
  const Acceleration a = trackpad;
  for (auto _ : state) {
    for (const Sample& s : all) benchmark::DoNotOptimize(a.apply(s.dx, s.dy, s.dt));
  }
  perEvent(state, all.size());
}
BENCHMARK(BM_AccelerationApply);

// The speed alone: what any acceleration has to compute.
void BM_SpeedReference(benchmark::State& state) {
  const auto& all = samples();
  for (auto _ : state) {
    // Distance per millisecond: 3 and 4 in 0.005 s give 5 / 5 = 1. The samples' dt is at least
    // 0.002, so the divisor is not zero.
    for (const Sample& s : all) benchmark::DoNotOptimize(std::hypot(s.dx, s.dy) / (s.dt * 1000));
  }
  perEvent(state, all.size());
}
BENCHMARK(BM_SpeedReference);

void BM_HIDKeysText(benchmark::State& state) {
  // The bytes are é in UTF-8, so the typed text differs from the key's plain "e".
  for (auto _ : state) benchmark::DoNotOptimize(HIDKeys::event(8, "\xc3\xa9", "e", Modifiers::option));
  perEvent(state, 1);
}
BENCHMARK(BM_HIDKeysText);

void BM_HIDKeysShortcut(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(HIDKeys::event(4, "", "A", Modifiers::command | Modifiers::shift));
  perEvent(state, 1);
}
BENCHMARK(BM_HIDKeysShortcut);

}  // namespace
