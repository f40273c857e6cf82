// The controller client's costs. Frame overhead: a 1080p stream of the practice picture
// (encoded once), sealed, through the client's link (open, reassemble, NACK bookkeeping, the
// decode queue, decode, handler), one frame at a time, against the same datagrams through a bare
// open/reassemble/decode loop. Input latency: sendInput on an application thread to the datagram
// at a loopback socket while a fake host streams to the client, with the bare loopback and
// queue hops beside it. Glass to glass: an in-process host's pictures at the client's handler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/RealTransport.hpp"
#include "kit/media/SyntheticScreen.hpp"
#include "kit/media/VideoDecoder.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Net.hpp"
#include "kit/protocol/Reassembler.hpp"
#include "kit/protocol/VideoFragment.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/Handshake.hpp"
#include "kit/service/HostService.hpp"
#include "testing/RecordingSink.hpp"
#include "platform/dispatch/Queue.hpp"
#include "testing/UdpEndpoint.hpp"
#include "testing/controller/ControllerFakes.hpp"
#include "testing/controller/FakeHost.hpp"
#include "testing/media/VideoStreams.hpp"
#include "testing/service/ServiceFakes.hpp"

namespace {

using namespace qx;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// At 60 frames a second this is ten seconds of video, so a benchmark time divided by 600 gives the
// cost of one frame: 1200 ms would be 2 ms each.
constexpr int frameCount = 600;

// The static encodes on the first call and each later caller shares the result. The two frame
// benchmarks call it before their loops, so the encoding stays out of their times.
const testing::EncodedStream& stream() {
  static const testing::EncodedStream s = testing::encodeSynthetic(1920, 1080, frameCount, false, 8'000'000, {}, 60);
  return s;
}

// Outer index is the frame, inner index its fragments in order. The ids start at 1, because the
// counter is raised before use, and rise by one per frame.
std::vector<std::vector<VideoFragment>> fragments() {
  std::vector<std::vector<VideoFragment>> out;
  std::uint32_t id = 0;
  for (const auto& f : stream().frames) out.push_back(Packetizer::split(++id, f.keyframe, f.captureNs, ByteView(f.data)));
  return out;
}

// Counts pictures and lets a waiter see them.
struct Pictures {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void add() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    // Notified after the lock is released, so the woken waiter does not run straight into a mutex
    // that is still held.
    changed.notify_all();
  }
  // True once at least n pictures have come, false after five seconds without them. The predicate
  // is checked before sleeping, so a picture that arrived ahead of the call is not missed.
  bool waitFor(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return count >= n; });
  }
};

// Each iteration builds a new client and session. Only the stretch from the first datagram sent to
// the last picture shown is reported, through the manual time.
void BM_ControllerFrames(benchmark::State& state) {
  const auto frames = fragments();
  for (auto _ : state) {
    testing::FakeConnections connections;
    testing::FakeBrowser browser;
    testing::FakePathMonitor paths;
    testing::FakeHost host;
    host.attach(connections);
    ControllerClient::Config c;
    c.makeConnection = connections.factory();
    c.makeBrowser = browser.factory();
    c.makePathMonitor = paths.factory();
    auto client = ControllerClient::create(std::move(c));
    Pictures pictures;
    client->setFrameHandler([&pictures](const PixelBuffer&, double) { pictures.add(); });
    client->connect(host.mac());
    const auto deadline = Steady::now() + 5s;
    while (!host.inSession() && Steady::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // the session's first data and state settle
    // Sealed ahead, so nothing else the host seals may come between (the replay window); the
    // video alone keeps the link heard.
    host.answerPings = false;
    // Grouped by frame, because the timed loop sends one frame's datagrams and then waits for its
    // picture. Sealing here keeps its cost out of the measurement.
    std::vector<std::vector<Bytes>> sealed;
    for (const auto& frame : frames) {
      auto& datagrams = sealed.emplace_back();
      for (const auto& f : frame) datagrams.push_back(*host.seal(Packet{f}));
    }
    const auto start = Steady::now();
    int shown = 0;
    for (auto& datagrams : sealed) {
      for (auto& d : datagrams) host.sendRaw(std::move(d));
      // The next frame goes out only after this one has been shown, so the total is 600
      // single-frame trips end to end, with no overlap between frames.
      if (!pictures.waitFor(++shown)) {
        state.SkipWithError("a picture did not come");
        break;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
    // The handler holds a reference to pictures, which is declared after client and so destroyed
    // before it. Clearing the handler and dropping the client first keeps a late picture from
    // touching a dead object.
    client->setFrameHandler({});
    client.reset();
  }
  state.counters["frames"] = frameCount;
}
BENCHMARK(BM_ControllerFrames)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareFrames(benchmark::State& state) {
  const auto frames = fragments();
  // Both ends are built from the same key and prologue, so that the two handshake messages below
  // can complete.
  const Bytes psk(32, 0x17), prologue = Handshake::sessionPrologue(Bytes(16, 0x42));
  auto initiator = *Handshake::make(Handshake::Role::initiator, psk, prologue);
  auto responder = *Handshake::make(Handshake::Role::responder, psk, prologue);
  (void)*responder.readMessage(*initiator.writeMessage({}));
  (void)*initiator.readMessage(*responder.writeMessage({}));
  for (auto _ : state) {
    state.PauseTiming();
    // The handshake runs once, and each iteration splits it again for a new sender and receiver.
    // That lets the same stream be sealed and opened afresh each time, inside the paused part.
    auto sender = *responder.split(7);
    auto receiver = *initiator.split(7);
    std::vector<Bytes> sealed;
    for (const auto& frame : frames) {
      for (const auto& f : frame) sealed.push_back(*sender.seal(Packet{f}));
    }
    Reassembler reassembler;
    int pictures = 0;
    VideoDecoder decoder([&pictures](PixelBuffer, std::uint64_t) { ++pictures; });
    state.ResumeTiming();
    const auto start = Steady::now();
    for (const auto& d : sealed) {
      auto packet = receiver.open(d);
      if (!packet) continue;
      auto* fragment = std::get_if<VideoFragment>(&*packet);
      if (fragment == nullptr) continue;
      // Seconds since the timed part began, the one clock given to both the reassembler's receive
      // and its nacks.
      const double now = std::chrono::duration<double>(Steady::now() - start).count();
      // A fragment may complete no frame or several, so the result is a list. Decoding is called
      // right here, with no queue or thread hop of the benchmark's own.
      for (auto& frame : reassembler.receive(std::move(*fragment), now)) decoder.decode(frame.data, frame.captureNs);
      (void)reassembler.nacks(now);
    }
    benchmark::DoNotOptimize(pictures);
  }
  state.counters["frames"] = frameCount;
}
// Wall time, to match the controller benchmark's manual time, which is also taken from the steady
// clock.
BENCHMARK(BM_BareFrames)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Sorts its own copy and takes the element at index p times n, rounded down. For 10,000 values and
// 0.99 that is index 9900, with 99 larger values above it. The min keeps p = 1 inside the vector,
// and an empty input gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// FakeHost's session behind a loopback socket: answers the hello and pings, stamps the arrival
// of every data packet that carries a key event.
class LoopbackHost {
 public:
  testing::FakeHost fake;
  testing::UdpEndpoint socket{*PeerAddress::parse("127.0.0.1:0")};
  // Guards arrivals and peer_, which the loop thread writes while the benchmark's threads read
  // them.
  std::mutex mutex;
  std::vector<Steady::time_point> arrivals;
  std::uint32_t lastSeq = 0;

  LoopbackHost() {
    // Started in the constructor's body, when the members the loop uses, stop_ and peer_ among
    // them, are already initialised.
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackHost() {
    // The loop sees the flag after its current receive, which waits at most 20 ms. The join must
    // finish before the socket and the fake are destroyed.
    stop_ = true;
    thread_.join();
  }
  std::optional<PeerAddress> peer() {
    std::lock_guard lock(mutex);
    return peer_;
  }
  // Until a first datagram has shown the client's address there is nowhere to send, and the data
  // is dropped. peer() returns a copy, so the mutex is not held during the send.
  void sendSealed(const Bytes& sealed) {
    if (auto to = peer()) socket.send(sealed, *to);
  }

 private:
  void loop() {
    while (!stop_) {
      auto got = socket.receive(20ms);
      if (!got) continue;
      // Stamped before the lock and before opening the packet, so the host's own work does not
      // count as input latency.
      const auto at = Steady::now();
      {
        std::lock_guard lock(mutex);
        peer_ = got->second;
      }
      const Bytes& bytes = got->first;
      if (bytes.size() >= 2 && bytes[1] == 1) {
        if (auto reply = fake.answer(bytes)) socket.send(*reply, got->second);
        continue;
      }
      auto packet = fake.open(bytes);
      if (!packet) continue;
      if (const auto* ping = std::get_if<Ping>(&*packet)) {
        if (auto s = fake.seal(Packet{Pong{ping->value}})) socket.send(*s, got->second);
      }
      // Packets without events get neither a stamp nor an answer.
      if (const auto* data = std::get_if<DataBody>(&*packet); data && !data->events.empty()) {
        std::lock_guard lock(mutex);
        for (const auto& e : data->events) {
          // An event sent again carries a number already seen and keeps its first stamp. If 4 and
          // 5 arrive and then 4, 5 and 6, the second packet adds one arrival.
          if (e.seq > lastSeq) {
            lastSeq = e.seq;
            arrivals.push_back(at);
          }
        }
        if (auto s = fake.seal(Packet{DataBody{data->events.back().seq, {}, {}}})) socket.send(*s, got->second);
      }
      fake.clear();
    }
  }
  std::atomic<bool> stop_{false};
  std::optional<PeerAddress> peer_;
  std::thread thread_;
};

void BM_ControllerInputP99(benchmark::State& state) {
  constexpr int events = 10'000;
  for (auto _ : state) {
    LoopbackHost host;
    ControllerClient::Config c;
    c.loopbackOnly = true;
    auto client = ControllerClient::create(std::move(c));
    client->connect(host.fake.mac(host.socket.address().description()));
    // Both conditions matter: the streamer needs a session to seal with and a known address to
    // send to.
    const auto deadline = Steady::now() + 5s;
    while ((!host.fake.inSession() || !host.peer()) && Steady::now() < deadline) std::this_thread::sleep_for(1ms);
    // The host streams pre-encoded 1080p60 video to the client meanwhile, sealed as it goes.
    const auto video = fragments();
    std::atomic<bool> streaming{true};
    std::thread streamer([&] {
      auto next = Steady::now();
      for (std::size_t i = 0; streaming; i = (i + 1) % video.size()) {
        for (const auto& f : video[i]) {
          if (auto sealed = host.fake.seal(Packet{f})) host.sendSealed(*sealed);
        }
        // The schedule advances from its own last value and not from the current time, so late
        // wake-ups do not add up. 16,667 microseconds is one frame at 60 a second.
        next += std::chrono::microseconds(16'667);
        std::this_thread::sleep_until(next);
      }
    });
    std::vector<Steady::time_point> sent;
    // Reserved up front, so no reallocation falls between a stamp and its sendInput.
    sent.reserve(events);
    auto next = Steady::now();
    for (int i = 0; i < events; ++i) {
      // Taken before the call, so the time spent inside sendInput is part of the latency.
      sent.push_back(Steady::now());
      client->sendInput(KeyEvent{});
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
    // Gives the last events time to arrive before the arrivals are counted.
    std::this_thread::sleep_for(200ms);
    streaming = false;
    streamer.join();
    std::vector<double> latencies;
    {
      std::lock_guard lock(host.mutex);
      // Pairs the i-th send with the i-th arrival, which relies on each event being stamped once
      // and in order. The shorter length bounds the loop when some did not arrive.
      for (std::size_t i = 0; i < std::min(sent.size(), host.arrivals.size()); ++i)
        latencies.push_back(std::chrono::duration<double, std::micro>(host.arrivals[i] - sent[i]).count());
    }
    client.reset();
    const double p99 = percentile(latencies, 0.99);
    state.counters["p99_us"] = p99;
    state.counters["arrived"] = static_cast<double>(latencies.size());
    // The p99 turned into a rate, where higher is better: 200 microseconds gives 5000. It is 0
    // unless all 10,000 events arrived, so an incomplete run cannot look fast.
    state.counters["items_per_second"] = p99 > 0 && latencies.size() >= events ? 1e6 / p99 : 0;
  }
  // Beside it: a bare loopback datagram and a bare queue hop.
  testing::UdpEndpoint a{*PeerAddress::parse("127.0.0.1:0")}, b{*PeerAddress::parse("127.0.0.1:0")};
  std::vector<double> bare;
  for (int i = 0; i < 2000; ++i) {
    const auto t0 = Steady::now();
    a.send(Bytes{1, 2, 3}, b.address());
    // A datagram that does not come within 100 ms is left out of the sample.
    if (b.receive(100ms)) bare.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
  }
  state.counters["bare_loopback_p99_us"] = percentile(bare, 0.99);
  Queue queue("bench.hop");
  std::vector<double> hops;
  for (int i = 0; i < 2000; ++i) {
    std::promise<Steady::time_point> ran;
    auto got = ran.get_future();
    const auto t0 = Steady::now();
    // The stamp is taken on the queue's thread, so the way back to this one is not counted.
    // Waiting for each result before the next submission keeps hops from queueing behind each
    // other.
    queue.async([&ran] { ran.set_value(Steady::now()); });
    hops.push_back(std::chrono::duration<double, std::micro>(got.get() - t0).count());
  }
  state.counters["queue_hop_p99_us"] = percentile(hops, 0.99);
}
BENCHMARK(BM_ControllerInputP99)->Iterations(1)->UseRealTime();

// One in-process host session on loopback (1920 × 1080 at 60 frames a second, the real encoder)
// and the client's pictures: each picture's delay from capture to the handler, and the encode
// and decode times of the same run. Run once; both benchmarks below report from it.
struct GlassRun {
  // Milliseconds. The benchmarks multiply by 1000 for their microsecond counters.
  double glassP95 = 0, encodeP95 = 0, decodeP95 = 0;
  std::size_t pictures = 0;
  std::string error;
};

const GlassRun& glassRun() {
  // A failed run is kept too: both benchmarks then report the same error and no second attempt is
  // made.
  static const GlassRun run = [] {
    GlassRun r;
    // The host's store and the client's PairedMac below must hold the same device ID and key, as
    // the two ends must agree on the Mac's ID.
    const Bytes deviceID(16, 0x21), key(32, 0x22);
    auto store = std::make_shared<testing::MemoryDeviceStore>(
        std::vector<PairedDevice>{PairedDevice(hexString(deviceID), "Bench", key, Date{100})});
    HostService::Config hc;
    hc.macID = "00112233445566778899aabbccddeeff";
    hc.hostID = Bytes(16, 0x3C);
    hc.name = "Bench Host";
    hc.store = store;
    hc.sink = std::make_shared<testing::RecordingSink>();
    // With port 0 the system picks a free port. The number to connect to comes from the Ready
    // event.
    hc.port = 0;
    hc.advertise = false;
    hc.loopbackOnly = true;
    hc.writeLine = [](const std::string&) {};
    auto service = HostService::create(hc);
    auto screen = std::make_shared<SyntheticScreen>(1920, 1080, 60);
    service->setSource(screen);
    service->start();
    std::optional<std::uint16_t> port;
    const auto ready = Steady::now() + 10s;
    // Events other than Ready are taken and discarded. Each wait is at most 100 ms, so the
    // ten-second limit is checked regularly.
    while (!port && Steady::now() < ready) {
      auto e = service->events().nextFor(100ms);
      if (e) {
        if (auto* value = std::get_if<HostService::Ready>(&*e)) port = value->port;
      }
    }
    if (!port) {
      r.error = "the host did not start";
      return r;
    }
    testing::FakeBrowser browser;
    testing::FakePathMonitor paths;
    ControllerClient::Config c;
    c.loopbackOnly = true;
    c.makeBrowser = browser.factory();
    c.makePathMonitor = paths.factory();
    auto client = ControllerClient::create(c);
    std::mutex mutex;
    std::vector<double> delays;
    std::atomic<bool> first{true};
    client->setFrameHandler([&](const PixelBuffer&, double delayMs) {
      // exchange returns true to exactly one caller, so one picture is dropped and the following
      // 600 are kept.
      if (first.exchange(false)) return;  // the first key frame
      std::lock_guard lock(mutex);
      if (delays.size() < 600) delays.push_back(delayMs);
    });
    client->connect(PairedMac("00112233445566778899aabbccddeeff", "Stored", hexString(deviceID), key,
                              Net::hostPort("127.0.0.1", *port), Date{100}, std::nullopt));
    const auto end = Steady::now() + 60s;
    while (Steady::now() < end) {
      {
        std::lock_guard lock(mutex);
        if (delays.size() >= 600) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // The statistics must be read while their owners exist: decode times before the client is
    // reset, encode times before the service is.
    const auto decode = client->stats().decodeMs;
    // The handler refers to mutex, delays and first, which are declared after client and would be
    // destroyed before it.
    client->setFrameHandler({});
    client.reset();
    const auto encode = service->stats().encodeMs;
    service->setSource(nullptr);
    service.reset();
    std::lock_guard lock(mutex);
    r.pictures = delays.size();
    // A short run still gets its percentiles from the pictures that came, and the error marks it
    // as incomplete.
    if (delays.size() < 600) r.error = "fewer than 600 pictures in a minute";
    r.glassP95 = percentile(delays, 0.95);
    r.encodeP95 = percentile(encode, 0.95);
    r.decodeP95 = percentile(decode, 0.95);
    return r;
  }();
  return run;
}

void BM_GlassToGlass(benchmark::State& state) {
  const auto& r = glassRun();
  // The iteration time is the p95 itself, in seconds, not the duration of the run. A p95 of 20 ms
  // is reported as 0.02 s, 20,000 microseconds and 50 items a second.
  for (auto _ : state) state.SetIterationTime(r.glassP95 / 1000);
  if (!r.error.empty()) state.SkipWithError(r.error.c_str());
  state.counters["p95_us"] = r.glassP95 * 1000;
  state.counters["encode_p95_us"] = r.encodeP95 * 1000;
  state.counters["decode_p95_us"] = r.decodeP95 * 1000;
  state.counters["pictures"] = static_cast<double>(r.pictures);
  state.counters["items_per_second"] = r.glassP95 > 0 ? 1000 / r.glassP95 : 0;
}
BENCHMARK(BM_GlassToGlass)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same run's encode p95 plus decode p95, as a time beside the glass-to-glass p95.
void BM_CodecP95(benchmark::State& state) {
  const auto& r = glassRun();
  // A sum of two separate p95 values, which is not the p95 of encode plus decode for the same
  // picture.
  for (auto _ : state) state.SetIterationTime((r.encodeP95 + r.decodeP95) / 1000);
  if (!r.error.empty()) state.SkipWithError(r.error.c_str());
  state.counters["encode_p95_us"] = r.encodeP95 * 1000;
  state.counters["decode_p95_us"] = r.decodeP95 * 1000;
}
BENCHMARK(BM_CodecP95)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
