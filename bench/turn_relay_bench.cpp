// Throughput of 1200-byte datagrams on loopback: plain socket to socket, and the same through
// coturn with ChannelData from our client and from a bare sender written here (and, without a
// goal, with Send indications).
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/outside_bench_support.hpp"

namespace {
using namespace qx;
using namespace std::chrono_literals;
using testing::UdpEndpoint;

constexpr int datagrams = 20000;
constexpr int burst = 64;
constexpr std::size_t payloadSize = 1200;

// Counts what arrives at B on its own thread.
struct Receiver {
  UdpEndpoint socket = UdpEndpoint::loopback();
  std::atomic<std::int64_t> count{0};
  std::atomic<std::int64_t> bytes{0};
  std::atomic<bool> stop{false};
  std::thread thread{[this] {
    while (!stop) {
      if (auto d = socket.receive(5ms)) {
        bytes += static_cast<std::int64_t>(d->first.size());
        ++count;
      }
    }
  }};
  ~Receiver() {
    stop = true;
    thread.join();
  }
};

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User plus system time of a process, from /proc/<pid>/stat; 0 when it cannot be read.
double processCpuSeconds(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stod(f);
    if (i == 15) stime = std::stod(f);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sends the datagrams in bursts, waiting after each until the receiver has them or 20 ms
// passed; the seconds it took.
template <class Send>
double bursts(Receiver& b, Send&& send) {
  const Bytes payload(payloadSize, 0x5A);
  const std::int64_t startCount = b.count;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < datagrams; i += burst) {
    for (int k = 0; k < burst && i + k < datagrams; ++k) send(payload);
    const std::int64_t target = startCount + std::min(i + burst, datagrams);
    const auto wait = std::chrono::steady_clock::now() + 20ms;
    while (b.count < target && std::chrono::steady_clock::now() < wait) std::this_thread::yield();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reports the sender's and the relay's CPU time per datagram, to show where relayed time goes.
template <class Send>
void run(benchmark::State& state, Receiver& b, Send&& send, pid_t relay = -1) {
  std::int64_t received = 0, sent = 0;
  double senderCpu = 0, relayCpu = 0;
  for (auto _ : state) {
    const double cpu0 = threadCpuSeconds(), relay0 = processCpuSeconds(relay);
    const std::int64_t startBytes = b.bytes;
    state.SetIterationTime(bursts(b, send));
    senderCpu += threadCpuSeconds() - cpu0;
    relayCpu += processCpuSeconds(relay) - relay0;
    received += b.bytes - startBytes;
    sent += datagrams;
  }
  state.SetBytesProcessed(received);
  state.counters["loss"] = 1.0 - static_cast<double>(received) / static_cast<double>(sent * payloadSize);
  state.counters["sender_cpu_us_per_datagram"] = senderCpu * 1e6 / static_cast<double>(sent);
  if (relay > 0) state.counters["relay_cpu_us_per_datagram"] = relayCpu * 1e6 / static_cast<double>(sent);
}

void BM_PlainThroughput(benchmark::State& state) {
  Receiver b;
  UdpEndpoint a = UdpEndpoint::loopback();
  const PeerAddress to = b.socket.address();
  run(state, b, [&](const Bytes& p) { a.send(p, to); });
}
BENCHMARK(BM_PlainThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A client allocated on coturn with a permission (and a channel) for the receiver.
struct Relayed {
  Relayed(testing::CoturnServer& server, PeerAddress peer) : client(server), to(peer) {}
  bench::RelayClient client;  // in place: its send callback points at itself
  PeerAddress to;
};

std::unique_ptr<Relayed> relayTo(benchmark::State& state, Receiver& b, bool channel) {
  auto* server = bench::coturn();
  if (server == nullptr) {
    state.SkipWithError("coturn is not available");
    return nullptr;
  }
  auto r = std::make_unique<Relayed>(*server, b.socket.address());
  bench::RelayClient& a = r->client;
  if (!a.allocate()) {
    state.SkipWithError("no allocation");
    return nullptr;
  }
  a.client->permit(std::vector{r->to}, testing::monotonicSeconds());
  if (channel) a.client->bindChannel(r->to, testing::monotonicSeconds());
  if (!a.pump([&] { return a.client->pendingCount() == 0 && (!channel || a.client->channel(r->to)->confirmed); })) {
    state.SkipWithError("permission or channel not confirmed");
    return nullptr;
  }
  return r;
}

void relayed(benchmark::State& state, bool channel) {
  Receiver b;
  auto r = relayTo(state, b, channel);
  if (!r) return;
  run(state, b, [&](const Bytes& p) { r->client.client->relayData(p, r->to); }, bench::coturn()->pid());
}

void BM_RelayedChannelData(benchmark::State& state) { relayed(state, true); }
BENCHMARK(BM_RelayedChannelData)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Our client's ChannelData path against a bare sender written here (the frame built by hand and
// sent on the same socket), in alternating rounds through the same allocation so that coturn's
// share of a loaded machine weighs on both alike. The figure: the client's throughput over the
// bare sender's.
void BM_RelayedAgainstBare(benchmark::State& state) {
  Receiver b;
  auto r = relayTo(state, b, true);
  if (!r) return;
  bench::RelayClient& a = r->client;
  const std::uint16_t number = a.client->channel(r->to)->number;
  Bytes frame;
  const auto bare = [&](const Bytes& p) {
    frame.resize(4 + p.size());
    frame[0] = static_cast<std::uint8_t>(number >> 8);
    frame[1] = static_cast<std::uint8_t>(number);
    frame[2] = static_cast<std::uint8_t>(p.size() >> 8);
    frame[3] = static_cast<std::uint8_t>(p.size());
    std::memcpy(frame.data() + 4, p.data(), p.size());
    a.socket.send(frame, a.server);
  };
  double oursSeconds = 0, bareSeconds = 0;
  for (auto _ : state) {
    oursSeconds += bursts(b, [&](const Bytes& p) { a.client->relayData(p, r->to); });
    bareSeconds += bursts(b, bare);
  }
  state.counters["ours_ms"] = oursSeconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bareSeconds * 1e3 / static_cast<double>(state.iterations());
  state.counters["items_per_second"] = bareSeconds / oursSeconds;
}
BENCHMARK(BM_RelayedAgainstBare)->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_RelayedSendIndication(benchmark::State& state) { relayed(state, false); }
BENCHMARK(BM_RelayedSendIndication)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Our own send path alone: framing and the socket call, nobody listening.
void BM_RelaySendPathOnly(benchmark::State& state) {
  UdpEndpoint a = UdpEndpoint::loopback();
  UdpEndpoint sink = UdpEndpoint::loopback();
  const Bytes payload(payloadSize, 0x5A);
  for (auto _ : state) {
    const Bytes frame = TurnClient::channelDataFrame(0x4000, payload);
    a.send(frame, sink.address());
    if ((state.iterations() & 255) == 0) {
      while (sink.receive(0ms)) {
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payloadSize));
}
BENCHMARK(BM_RelaySendPathOnly);

}  // namespace
