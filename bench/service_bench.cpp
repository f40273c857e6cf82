// The host service on loopback: the cost of sending an encoded frame against a bare cut, seal and
// send loop; input latency from the controller's send to the sink; frame rate under a flood of
// garbage; the time from the first hello to the first keyframe; and connecting past junk peers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kit/media/SyntheticScreen.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Reassembler.hpp"
#include "kit/protocol/VideoFragment.hpp"
#include "kit/service/HostService.hpp"
#include "platform/dispatch/Clock.hpp"
#include "testing/RecordingSink.hpp"
#include "testing/TestController.hpp"
#include "testing/UdpEndpoint.hpp"
#include "testing/service/ServiceFakes.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using qx::testing::TestController;

// Encoders that hand each completion to the benchmark instead of running it: the timed part of a
// frame starts where the encoded payload is handed to the service.
class HandEncoders {
 public:
  struct Pending {
    qx::VideoEncoder::Completion completion;
    bool keyframe = false;
    std::uint64_t captureNs = 0;
  };

  qx::HostService::EncoderFactory factory() {
    return [this](int width, int height, int, int, bool, bool chroma444)
               -> std::expected<std::unique_ptr<qx::VideoEncoder>, qx::VideoError> {
      return std::unique_ptr<qx::VideoEncoder>(new Encoder(*this, width, height, chroma444));
    };
  }

  // The next encode the service asked for, within the timeout.
  std::optional<Pending> take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !pending_.empty(); })) return std::nullopt;
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    return next;
  }

 private:
  class Encoder final : public qx::VideoEncoder {
   public:
    Encoder(HandEncoders& owner, int width, int height, bool chroma444)
        : owner_(owner), width_(width), height_(height), chroma444_(chroma444) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool chroma444() const override { return chroma444_; }
    void setBitrate(int) override {}
    void encode(qx::PixelBuffer, std::uint64_t captureNs, bool forceKeyframe, Completion completion) override {
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.pending_.push_back({std::move(completion), forceKeyframe, captureNs});
      }
      owner_.changed_.notify_all();
    }

   private:
    HandEncoders& owner_;
    int width_;
    int height_;
    bool chroma444_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending> pending_;
};

// A screen of 16 by 16 pixels: the frame only has to reach the encoder, and converting a
// full-size one just before the timed part would leave the queue's caches cold for it.
class TinyScreen final : public qx::ScreenSource {
 public:
  FrameHandler onFrame() const override {
    std::lock_guard lock(mutex_);
    return handler_;
  }
  void setOnFrame(FrameHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void start() override {}
  void stop() override {}
  std::vector<qx::DisplayInfo> displays() const override { return {{1, "Bench", 16, 16}}; }
  std::uint32_t display() const override { return 1; }
  void setDisplay(std::uint32_t) override {}

  bool push(std::uint64_t captureNs) {
    FrameHandler handler = onFrame();
    if (!handler) return false;
    handler(qx::PixelBuffer::allocate(qx::PixelFormat::bgra, 16, 16), captureNs);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  FrameHandler handler_;
};

struct Host {
  qx::Bytes id = qx::randomBytes(16);
  qx::Bytes key = qx::randomBytes(32);
  std::shared_ptr<qx::ManualClock> manual;
  std::shared_ptr<qx::testing::MemoryDeviceStore> store;
  std::shared_ptr<qx::testing::RecordingSink> sink = std::make_shared<qx::testing::RecordingSink>();
  std::shared_ptr<qx::testing::FakeScreenSource> screen = std::make_shared<qx::testing::FakeScreenSource>();
  std::unique_ptr<qx::testing::FakeEncoders> encoders = std::make_unique<qx::testing::FakeEncoders>();
  std::shared_ptr<qx::HostService> service;
  std::unique_ptr<TestController> controller;
  std::optional<qx::testing::Link> link;

  // A service with one approved session; manual time when asked, else the steady clock.
  explicit Host(bool manualTime, bool realEncoder = false, qx::HostService::EncoderFactory makeEncoder = {}) {
    store = std::make_shared<qx::testing::MemoryDeviceStore>(
        std::vector<qx::PairedDevice>{qx::PairedDevice(qx::hexString(id), "Bench", key, qx::Date{1})});
    qx::HostService::Config c;
    c.macID = "0011223344556677";
    c.name = "Bench Host";
    c.hostID = qx::Bytes(16, 0x42);
    c.store = store;
    c.sink = sink;
    c.advertise = false;
    c.loopbackOnly = true;
    c.helloBurst = 1000;
    c.maxPendingPerSource = 64;
    c.writeLine = [](const std::string&) {};
    if (manualTime) c.clock = manual = std::make_shared<qx::ManualClock>(1000);
    if (makeEncoder) {
      c.makeEncoder = std::move(makeEncoder);
    } else if (!realEncoder) {
      c.makeEncoder = encoders->factory();
    }
    service = qx::HostService::create(std::move(c));
    service->start();
    std::uint16_t port = 0;
    while (auto e = service->events().nextFor(5s)) {
      if (auto* ready = std::get_if<qx::HostService::Ready>(&*e)) {
        port = ready->port;
        break;
      }
    }
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    controller = std::make_unique<TestController>(*qx::PeerAddress::make(loopback, port));
  }
  ~Host() {
    controller.reset();
    if (service) {
      service->setSource(nullptr);
      (void)service->port();
    }
    service.reset();
    encoders.reset();
  }
  bool connect() {
    link = controller->connect(id, key);
    if (!link) return false;
    controller->send(*link, qx::Packet{qx::Ping{1}});
    return controller->waitFor<qx::Pong>(*link, 3000ms).has_value();
  }
};

// Per frame: from the encoded payload handed to the service's completion to its last datagram
// read from the controller's socket. The timed part runs on the service's queue, as the bare
// loop runs on one thread: the completion is called there, and the pace ticks are then driven
// back to back on the manual clock (firings of the caller's own queue run inline), reading the
// socket between ticks with the bare loop's receive. The frame from the source and the encode
// request are set up outside it.
void BM_ServiceFrameOverhead(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto encoders = std::make_shared<HandEncoders>();
  Host host(true, false, encoders->factory());
  auto screen = std::make_shared<TinyScreen>();
  host.service->setSource(screen);
  (void)host.service->port();
  if (!host.connect()) {
    state.SkipWithError("no session");
    return;
  }
  qx::Queue& queue = host.service->queue();
  const int fd = host.controller->socket().fd();
  const std::size_t fragments = (size + qx::Packetizer::maxPayload - 1) / qx::Packetizer::maxPayload;
  std::vector<std::uint8_t> in(65536);
  std::uint64_t ns = 1'000'000'000;
  std::size_t completed = 0;
  std::int64_t ticks = 0;
  for (auto _ : state) {
    // Keeps the session from falling silent on the manual clock.
    if (completed % 64 == 0) {
      host.controller->send(*host.link, qx::Packet{qx::Ping{1}});
      if (!host.controller->waitFor<qx::Pong>(*host.link, 3000ms)) {
        state.SkipWithError("no pong");
        return;
      }
    }
    screen->push(ns);
    ns += 100'000'000;
    auto pending = encoders->take(3000ms);
    if (!pending) {
      state.SkipWithError("no encode");
      return;
    }
    qx::VideoEncoder::Frame frame;
    frame.data.assign(size, static_cast<std::uint8_t>(completed));
    frame.keyframe = pending->keyframe;
    frame.captureNs = pending->captureNs;
    frame.encodeMs = 1;

    Steady::time_point start;
    std::size_t got = 0;
    std::promise<Steady::time_point> finished;
    auto done = finished.get_future();
    queue.async([&] {
      start = Steady::now();
      pending->completion(std::move(frame));  // queues the encoded-frame handling
      // Queued behind it: read what each tick sent, then step the clock to the next tick.
      queue.async([&] {
        for (int steps = 0; steps < 10'000; ++steps) {
          ssize_t n;
          while ((n = ::recv(fd, in.data(), in.size(), MSG_DONTWAIT)) >= 0) {
            if (n > 1 && in[1] == 8) got++;  // video
          }
          if (got >= fragments) break;
          host.manual->advance(0.001);
          ticks++;
        }
        finished.set_value(Steady::now());
      });
    });
    if (done.wait_for(5s) != std::future_status::ready) {
      state.SkipWithError("frame stalled");
      return;
    }
    const auto end = done.get();
    if (got < fragments) {
      state.SkipWithError(("frame stalled at " + std::to_string(got) + " of " + std::to_string(fragments)).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    completed++;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(completed * size));
  state.counters["ticks_per_frame"] = completed > 0 ? static_cast<double>(ticks) / static_cast<double>(completed) : 0;
}
BENCHMARK(BM_ServiceFrameOverhead)->Arg(20'000)->Arg(60'000)->UseManualTime();

// A UDP socket bound to a free loopback port, with that port's address in `address`.
int loopbackReceiver(sockaddr_in& address) {
  const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(rx, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&address), &length);
  return rx;
}

// The same bytes cut with the packetizer, sealed and sent one by one, and received.
void BM_BareFrameLoop(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  const int rx = loopbackReceiver(address);
  const int buffer = 4 << 20;
  ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  qx::SecureChannel channel(qx::SecureChannel::Key{1}, qx::SecureChannel::Key{2}, 1, 7);
  const qx::Bytes payload(size, 0x5A);
  std::uint32_t frame = 0;
  std::vector<std::uint8_t> in(65536);
  for (auto _ : state) {
    ++frame;
    const auto pieces = qx::Packetizer::split(frame, true, frame, payload);
    for (const auto& piece : pieces) {
      auto sealed = channel.seal(qx::Packet{piece});
      iovec io{sealed->data(), sealed->size()};
      msghdr message{};
      message.msg_name = &address;
      message.msg_namelen = sizeof address;
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      (void)::sendmsg(tx, &message, 0);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) (void)::recv(rx, in.data(), in.size(), 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  ::close(tx);
  ::close(rx);
}
BENCHMARK(BM_BareFrameLoop)->Arg(20'000)->Arg(60'000)->UseRealTime();

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// From the controller's sendto of a sealed data packet to the sink's call, over 10,000 packets.
// items_per_second is 1 / p99; the counters show both p99s in microseconds.
void BM_InputLatencyP99(benchmark::State& state) {
  Host host(false);
  if (!host.connect()) {
    state.SkipWithError("no session");
    return;
  }
  std::atomic<Steady::time_point> called{};
  host.sink->setHook([&](const qx::testing::RecordingSink::Call&) { called = Steady::now(); });
  std::vector<double> latencies;
  std::uint32_t seq = 0;
  for (auto _ : state) {
    latencies.clear();
    for (int i = 0; i < 10'000; ++i) {
      ++seq;
      if (seq == 0) ++seq;
      const qx::DataBody body{0, {}, {qx::SequencedEvent{seq, {}, qx::InputEvent{qx::KeyEvent{}}}}};
      auto sealed = host.link->channel.seal(qx::Packet{body});
      called = Steady::time_point{};
      const auto sent = Steady::now();
      host.controller->sendRaw(*sealed);
      const auto deadline = sent + 100ms;
      while (called.load() == Steady::time_point{} && Steady::now() < deadline) {
      }
      latencies.push_back(std::chrono::duration<double, std::micro>(called.load() - sent).count());
      while (host.controller->socket().receiveRaw(0ms)) {
      }
      if (i % 1000 == 0) host.sink->clear();
    }
  }
  // The bare loopback: one socket to another.
  const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  const int rx = loopbackReceiver(address);
  std::vector<double> bare;
  std::uint8_t byte[64] = {};
  for (int i = 0; i < 10'000; ++i) {
    const auto sent = Steady::now();
    (void)::sendto(tx, byte, sizeof byte, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)::recv(rx, byte, sizeof byte, 0);
    bare.push_back(std::chrono::duration<double, std::micro>(Steady::now() - sent).count());
  }
  ::close(tx);
  ::close(rx);
  const double p99 = percentile(latencies, 0.99);
  state.counters["p99_us"] = p99;
  state.counters["bare_loopback_p99_us"] = percentile(bare, 0.99);
  state.counters["items_per_second"] = p99 > 0 ? 1e6 / p99 : 0;
}
BENCHMARK(BM_InputLatencyP99)->Iterations(1)->UseRealTime();

// Complete frames the controller reassembles per second from a 60 fps source, with or without a
// flood of garbage datagrams (random bytes and types from about a thousand ports) at the port.
void framesUnderLoad(benchmark::State& state, bool flood) {
  Host host(false);
  host.encoders->payloadBytes = 20'000;
  host.service->setSource(host.screen);
  (void)host.service->port();
  if (!host.connect()) {
    state.SkipWithError("no session");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread source([&] {
    auto next = Steady::now();
    while (!stop) {
      host.screen->push(static_cast<std::uint64_t>(Steady::now().time_since_epoch().count()));
      next += std::chrono::microseconds(16'667);
      std::this_thread::sleep_until(next);
    }
  });
  std::thread flooder;
  std::atomic<std::int64_t> flooded{0};
  double floodSeconds = 0;
  if (flood) {
    flooder = std::thread([&] {
      std::vector<std::unique_ptr<qx::testing::ControllerSocket>> sockets;
      for (int i = 0; i < 1000; ++i) sockets.push_back(std::make_unique<qx::testing::ControllerSocket>(host.controller->host()));
      qx::Bytes junk = qx::randomBytes(4096);
      std::size_t k = 0;
      const auto floodStart = Steady::now();
      auto next = floodStart;
      while (!stop) {
        // 100 datagrams a millisecond.
        for (int i = 0; i < 100; ++i, ++k) {
          const std::size_t offset = (k * 37) % 3000;
          qx::Bytes datagram(junk.begin() + static_cast<std::ptrdiff_t>(offset),
                             junk.begin() + static_cast<std::ptrdiff_t>(offset + 14 + k % 200));
          datagram[0] = 1;
          datagram[1] = static_cast<std::uint8_t>(k % 12);
          sockets[k % sockets.size()]->sendRaw(datagram);
        }
        flooded += 100;
        next += 1ms;
        std::this_thread::sleep_until(next);
      }
      floodSeconds = std::chrono::duration<double>(Steady::now() - floodStart).count();
    });
  }
  qx::Reassembler reassembler;
  std::int64_t frames = 0;
  const auto seconds = [](Steady::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
  for (auto _ : state) {
    const auto until = Steady::now() + 5s;
    auto lastPing = Steady::now();
    while (Steady::now() < until) {
      if (Steady::now() - lastPing > 1s) {
        host.controller->send(*host.link, qx::Packet{qx::Ping{1}});
        lastPing = Steady::now();
      }
      auto got = host.controller->receive(*host.link, 20ms);
      if (!got || !got->packet) continue;
      if (const auto* f = std::get_if<qx::VideoFragment>(&*got->packet)) {
        frames += static_cast<std::int64_t>(reassembler.receive(*f, seconds(Steady::now())).size());
      }
    }
  }
  stop = true;
  source.join();
  if (flooder.joinable()) flooder.join();
  state.SetItemsProcessed(frames);
  // What the flood really was: a loaded machine may fall short of 100,000 a second.
  if (floodSeconds > 0) state.counters["flood_per_second"] = static_cast<double>(flooded.load()) / floodSeconds;
}
void BM_FramesQuiet(benchmark::State& state) { framesUnderLoad(state, false); }
void BM_FramesUnderFlood(benchmark::State& state) { framesUnderLoad(state, true); }
BENCHMARK(BM_FramesQuiet)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FramesUnderFlood)->Iterations(1)->UseRealTime();

// From the first hello to the first complete keyframe, with the practice screen and the real
// encoder; the median of 20 connects. items_per_second is 1 / median.
void BM_ConnectFirstFrame(benchmark::State& state) {
  std::vector<double> times;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      Host host(false, true);
      auto screen = std::make_shared<qx::SyntheticScreen>(1280, 800, 60);
      host.service->setSource(screen);
      (void)host.service->port();
      const auto start = Steady::now();
      if (!host.connect()) {
        state.SkipWithError("no session");
        return;
      }
      qx::Reassembler reassembler;
      bool done = false;
      while (!done && Steady::now() - start < 5s) {
        auto got = host.controller->receive(*host.link, 50ms);
        if (!got || !got->packet) continue;
        if (const auto* f = std::get_if<qx::VideoFragment>(&*got->packet)) {
          for (const auto& frame : reassembler.receive(*f, 0)) done |= frame.keyframe;
        }
      }
      times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
      host.service->setSource(nullptr);
      (void)host.service->port();
    }
  }
  const double median = percentile(times, 0.5);
  state.counters["median_ms"] = median;
  state.counters["items_per_second"] = median > 0 ? 1000.0 / median : 0;
  state.SetLabel("synthetic screen, x265 encoder");
}
BENCHMARK(BM_ConnectFirstFrame)->Iterations(1)->UseRealTime();

// The time from a new controller's hello to its first pong, on a fresh host whose peer table is
// either empty or held by 64 junk peers (16 each from 127.0.0.2 to 127.0.0.5, each having sent
// 01 00 only). Only the connect is timed.
void connectTime(benchmark::State& state, bool junk) {
  for (auto _ : state) {
    Host host(false);
    std::vector<std::unique_ptr<qx::testing::UdpEndpoint>> peers;
    if (junk) {
      const qx::Bytes twoBytes{0x01, 0x00};
      for (std::uint8_t source = 2; source <= 5; ++source) {
        const std::uint8_t ip[4] = {127, 0, 0, source};
        for (int i = 0; i < 16; ++i) {
          peers.push_back(std::make_unique<qx::testing::UdpEndpoint>(*qx::PeerAddress::make(ip, 0)));
          peers.back()->send(twoBytes, host.controller->host());
        }
      }
    }
    std::this_thread::sleep_for(50ms);
    (void)host.service->port();
    const auto start = Steady::now();
    const bool connected = host.connect();
    const double took = std::chrono::duration<double>(Steady::now() - start).count();
    if (!connected) {
      state.SkipWithError("no session");
      return;
    }
    state.SetIterationTime(took);
  }
}
void BM_ConnectAmongJunkPeers(benchmark::State& state) { connectTime(state, true); }
void BM_ConnectToAnEmptyTable(benchmark::State& state) { connectTime(state, false); }
BENCHMARK(BM_ConnectAmongJunkPeers)->Iterations(20)->UseManualTime();
BENCHMARK(BM_ConnectToAnEmptyTable)->Iterations(20)->UseManualTime();

}  // namespace
