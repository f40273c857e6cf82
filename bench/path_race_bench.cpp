// Time from race start to the first working path (RaceDriver ticking every 1 ms, median of 200
// races), against the median echo round trip between the same sockets plus two driver ticks.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/outside_bench_support.hpp"
#include "testing/outside/NetTopology.hpp"

namespace {
using namespace qx;
using namespace std::chrono_literals;
using testing::UdpEndpoint;
using Kind = Candidate::Kind;

// In seconds. It is both the step given to RaceDriver and the unit the references add twice, so
// changing it moves both sides of the comparison.
constexpr double tick = 0.001;
// Also the number of echo probes, so both medians rest on equally many attempts.
constexpr int races = 200;

// Takes a copy, so the caller's order survives the sort. For an even count it picks the upper
// middle: of 200 values, index 100. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Median round trip of a 9-byte datagram from socket to the echo and back.
double echoRtt(UdpEndpoint& socket, const PeerAddress& echo) {
  std::vector<double> rtts;
  const Bytes probe(9, 'Q');
  for (int i = 0; i < races; ++i) {
    const double start = testing::monotonicSeconds();
    socket.send(probe, echo);
    // A probe without an answer within 100 ms adds no sample, so the median covers only the
    // answered ones and is 0 when none was.
    if (socket.receive(100ms)) rtts.push_back(testing::monotonicSeconds() - start);
  }
  return median(rtts);
}

// Runs the races; false when one found no path.
bool raceMedian(testing::RaceDriver& driver, double& result) {
  std::vector<double> times;
  for (int i = 0; i < races; ++i) {
    const auto outcome = driver.run(2000ms, true);
    // One failed race gives up the whole median instead of being left out, which would hide the
    // failure. result is then left untouched.
    if (!outcome.firstCurrentAfter) return false;
    times.push_back(*outcome.firstCurrentAfter);
  }
  result = median(times);
  return true;
}

// Eight candidates that nobody answers, followed by the working one, so the race has to get past
// the dead entries to find its path.
std::vector<Candidate> deadBefore(const PeerAddress& working) {
  std::vector<Candidate> list;
  for (int i = 0; i < 8; ++i) {
    // Closed ports: bound once, then released.
    const std::uint16_t port = testing::freeUdpPort();
    list.push_back({Kind::lan, *PeerAddress::fromHost("127.0.0.1", port)});
  }
  list.push_back({Kind::stun, working});
  return list;
}

void report(benchmark::State& state, double seconds, double rtt) {
  // The time reported is the median of one race, not the time the 200 races took together: 0.0015
  // s shows as 1500 us and as a median_ms of 1.5.
  state.SetIterationTime(seconds);
  state.counters["median_ms"] = seconds * 1000;
  state.counters["echo_rtt_ms"] = rtt * 1000;
}

void runRaces(benchmark::State& state, testing::RaceDriver& driver, double rtt) {
  for (auto _ : state) {
    double result = 0;
    if (!raceMedian(driver, result)) {
      // Returns before report(), so a failed run never publishes a time.
      state.SkipWithError("a race found no path");
      return;
    }
    report(state, result, rtt);
  }
}

void loopback(benchmark::State& state, bool dead) {
  testing::Echo echo(UdpEndpoint::loopback());
  UdpEndpoint socket = UdpEndpoint::loopback();
  std::vector<Candidate> candidates = dead ? deadBefore(echo.address()) : std::vector<Candidate>{{Kind::stun, echo.address()}};
  testing::RaceDriver driver(socket, candidates, false, std::nullopt, tick);
  // Measured on the socket the driver uses, and finished before the first race, so that probes and
  // races do not take each other's datagrams.
  const double rtt = echoRtt(socket, echo.address());
  runRaces(state, driver, rtt);
}

void BM_RaceLoopback(benchmark::State& state) { loopback(state, false); }
BENCHMARK(BM_RaceLoopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
void BM_RaceLoopbackDeadFirst(benchmark::State& state) { loopback(state, true); }
BENCHMARK(BM_RaceLoopbackDeadFirst)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The references: the median echo round trip between the same sockets plus two ticks.
void BM_EchoLoopbackPlusTwoTicks(benchmark::State& state) {
  testing::Echo echo(UdpEndpoint::loopback());
  UdpEndpoint socket = UdpEndpoint::loopback();
  for (auto _ : state) {
    const double rtt = echoRtt(socket, echo.address());
    // A round trip of 0.05 ms is reported as 2.05 ms, while echo_rtt_ms keeps the plain 0.05.
    report(state, rtt + 2 * tick, rtt);
  }
}
BENCHMARK(BM_EchoLoopbackPlusTwoTicks)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Members are destroyed in reverse order, so the socket and the echo close before the topology
// they were made in goes away. Keep topology first.
struct Veth {
  std::unique_ptr<testing::TwoHostTopology> topology;
  std::unique_ptr<testing::Echo> echo;
  std::unique_ptr<UdpEndpoint> socket;
  // Returns false with nothing built when namespaces cannot be used; callers must then skip and
  // not touch the pointers.
  bool make() {
    if (!testing::NetNamespace::available()) return false;
    topology = std::make_unique<testing::TwoHostTopology>();
    // A socket belongs to the network namespace it was created in. Creating it inside runHere is
    // enough, and the benchmark's thread can use it afterwards from outside. Port 0 lets the
    // kernel choose, so the echo's address is asked for later.
    echo = std::make_unique<testing::Echo>(topology->host().runHere(
        [] { return UdpEndpoint(*PeerAddress::fromHost(testing::TwoHostTopology::hostIp, 0)); }));
    socket = std::make_unique<UdpEndpoint>(topology->controller().runHere(
        [] { return UdpEndpoint(*PeerAddress::fromHost(testing::TwoHostTopology::controllerIp, 0)); }));
    return true;
  }
};

void BM_RaceVeth(benchmark::State& state) {
  Veth v;
  if (!v.make()) {
    state.SkipWithError("no network namespaces");
    return;
  }
  testing::RaceDriver driver(*v.socket, {{Kind::stun, v.echo->address()}}, false, std::nullopt, tick);
  const double rtt = echoRtt(*v.socket, v.echo->address());
  runRaces(state, driver, rtt);
}
BENCHMARK(BM_RaceVeth)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_EchoVethPlusTwoTicks(benchmark::State& state) {
  Veth v;
  if (!v.make()) {
    state.SkipWithError("no network namespaces");
    return;
  }
  for (auto _ : state) {
    const double rtt = echoRtt(*v.socket, v.echo->address());
    report(state, rtt + 2 * tick, rtt);
  }
}
BENCHMARK(BM_EchoVethPlusTwoTicks)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Relayed: an allocation that is ready, a permission for the echo, forceRelay.
struct Relayed {
  std::unique_ptr<testing::Echo> echo;
  std::unique_ptr<bench::RelayClient> relay;
  // The order matters: the permission needs a finished allocation, and a TURN server drops traffic
  // of peers without a permission. The last pump therefore waits until no request is pending, so
  // setup cost stays out of the measurements.
  bool make() {
    auto* server = bench::coturn();
    if (server == nullptr) return false;
    echo = std::make_unique<testing::Echo>(UdpEndpoint::loopback());
    relay = std::make_unique<bench::RelayClient>(*server);
    if (!relay->allocate()) return false;
    relay->client->permit(std::vector{echo->address()}, testing::monotonicSeconds());
    return relay->pump([&] { return relay->client->pendingCount() == 0; });
  }
  double rtt() {
    std::vector<double> rtts;
    const Bytes probe(9, 'Q');
    for (int i = 0; i < races; ++i) {
      const double start = testing::monotonicSeconds();
      bool back = false;
      relay->client->relayData(probe, echo->address());
      // pump() feeds the client on this thread and returns once the callback has set back, or
      // after 100 ms. It runs synchronously, so capturing the local by reference holds.
      relay->pump([&] { return back; }, 100ms, [&](std::pair<Bytes, PeerAddress>) { back = true; });
      if (back) rtts.push_back(testing::monotonicSeconds() - start);
    }
    return median(rtts);
  }
};

void BM_RaceRelayed(benchmark::State& state) {
  Relayed r;
  if (!r.make()) {
    state.SkipWithError("coturn is not available");
    return;
  }
  // Taken before the races because pump() reads the same socket as the driver.
  const double rtt = r.rtt();
  // With forceRelay on, the echo can only be reached through the allocation. The driver is given
  // the client that already holds the permission.
  testing::RaceDriver driver(r.relay->socket, {{Kind::stun, r.echo->address()}}, true,
                             testing::RaceDriver::Relay{r.relay->client, r.relay->server}, tick);
  runRaces(state, driver, rtt);
}
BENCHMARK(BM_RaceRelayed)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_RelayedEchoPlusTwoTicks(benchmark::State& state) {
  Relayed r;
  if (!r.make()) {
    state.SkipWithError("coturn is not available");
    return;
  }
  for (auto _ : state) {
    const double rtt = r.rtt();
    report(state, rtt + 2 * tick, rtt);
  }
}
BENCHMARK(BM_RelayedEchoPlusTwoTicks)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
