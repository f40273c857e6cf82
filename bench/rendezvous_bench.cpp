// Reach from outside as a controller meets it, with qx-host, qx-rendezvous (TLS) and coturn as
// processes and the away controller in this process. first-packet: from openVisit to the first
// datagram that opens under the channel on the chosen path, median of 20 connects, through home
// and away routers in network namespaces, against the same all on 127.0.0.1. relay-frame-rate:
// complete frames per second over 10 s after the first keyframe, relayed against direct. The
// namespace runs need root and nft; without them they are skipped with the reason.
#include <algorithm>
#include <cstdio>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kit/outside/PathRace.hpp"
#include "kit/protocol/Reassembler.hpp"
#include "platform/http/TlsContext.hpp"
#include "testing/CoturnServer.hpp"
#include "testing/Nftables.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/UdpEndpoint.hpp"
#include "testing/Wait.hpp"
#include "testing/outside/AwayController.hpp"
#include "testing/outside/OutsideWorld.hpp"

namespace {
using namespace qx;
using namespace std::chrono_literals;
using Mode = testing::NatTopology::Mode;

constexpr int connects = 20;
// The test server answers at most 10 credential requests per host and minute.
constexpr int relayedPerMinute = 10;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::optional<std::string> unavailable(bool namespaces) {
  if (!testing::CoturnServer::available()) return "not measured: turnserver is not installed";
  if (namespaces && !testing::Nftables::available()) {
    return "not measured: the namespaces need root and nft (" + testing::Nftables::unavailableReason() + ")";
  }
  return std::nullopt;
}

std::unique_ptr<testing::OutsideWorld> makeWorld(benchmark::State& state, std::optional<std::pair<Mode, Mode>> nat) {
  if (auto why = unavailable(nat.has_value())) {
    state.SkipWithError(why->c_str());
    return nullptr;
  }
  try {
    auto world = std::make_unique<testing::OutsideWorld>(
        testing::OutsideWorld::Options{QX_HOST_BINARY, QX_PROBE_BINARY, QX_RENDEZVOUS_BINARY, nat, {}});
    http::TlsContext::addProcessAnchor(world->caPem());
    return world;
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("not measured: ") + e.what()).substr(0, 400).c_str());
    return nullptr;
  }
}

// One controller made inside the controller's namespace, so its queue's sockets live there.
std::unique_ptr<testing::AwayController> controllerFor(testing::OutsideWorld& world, bool forceRelay,
                                                       const testing::ScratchDir& settings) {
  testing::AwayController::Options options;
  options.link.settingsFolder = settings.path();
  const auto device = world.pairedDevice();
  return world.inController(
      [&] { return std::make_unique<testing::AwayController>(world.awayConfig(forceRelay), device.hostID, options); });
}

// The median UDP round trip from the controller's side to the services' address.
double udpRtt(testing::OutsideWorld& world) {
  auto echo = world.net() ? world.net()->wan().runIn([&] {
    return testing::UdpEndpoint(*PeerAddress::fromHost(world.servicesIp(), 0));
  }) : testing::UdpEndpoint(*PeerAddress::fromHost(world.servicesIp(), 0));
  auto socket = world.inController([] { return testing::UdpEndpoint(*PeerAddress::fromHost("0.0.0.0", 0)); });
  std::vector<double> rtts;
  const Bytes probe(9, 'Q');
  for (int i = 0; i < 50; ++i) {
    const auto start = std::chrono::steady_clock::now();
    socket.send(probe, echo.address());
    auto got = echo.receive(200ms);
    if (!got) continue;
    echo.send(got->first, got->second);
    if (socket.receive(200ms)) rtts.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return median(rtts);
}

void waitEnded(testing::OutsideWorld& world, std::size_t sessions) {
  testing::waitFor([&] { return world.host().countErr("Disconnected: ") >= sessions; }, 20s);
}

void firstPacket(benchmark::State& state, std::optional<std::pair<Mode, Mode>> nat, bool forceRelay, double subtract) {
  auto world = makeWorld(state, nat);
  if (!world) return;
  const bool relayed = forceRelay || (nat && nat->first == Mode::symmetric);
  const auto device = world->pairedDevice();
  testing::ScratchDir settings("qx-rendezvous-bench");
  for (auto _ : state) {
    std::vector<double> first, hello, race, gather;
    std::vector<std::chrono::steady_clock::time_point> asked;
    for (int i = 0; i < connects; ++i) {
      // Never more than the allowance within one minute.
      if (relayed && asked.size() >= relayedPerMinute) {
        std::this_thread::sleep_until(asked[asked.size() - relayedPerMinute] + 61s);
      }
      if (relayed) asked.push_back(std::chrono::steady_clock::now());
      auto controller = controllerFor(*world, forceRelay, settings);
      const auto path = controller->connect(device.id, device.key, 20s);
      const auto t = controller->timings();
      if (!path || !t.visitOpened || !t.helloAnswered || !t.firstOnPath) {
        const std::string steps = std::string(t.visitOpened ? " gathered" : "") + (t.helloAnswered ? " answered" : "") +
                                  (t.chosen ? " chosen" : "");
        std::fprintf(stderr, "%s\n", world->diagnostics().c_str());
        state.SkipWithError(("connect " + std::to_string(i + 1) + " found no path: " + controller->why() + ";" + steps).c_str());
        return;
      }
      if (path->isRelay() != relayed) {
        state.SkipWithError(("connect " + std::to_string(i + 1) + " took an unexpected path: " + path->description()).c_str());
        return;
      }
      // Ended for good, so the host keeps nothing to resume and lets the device in again.
      controller->send(Packet{ByeReason::ended});
      controller.reset();
      waitEnded(*world, i + 1);
      // The host takes a burst of hellos and then two a second from one source, and keeps 16
      // peers of one source until they have been silent for 10 s.
      std::this_thread::sleep_for(1500ms);
      gather.push_back(*t.visitOpened);
      hello.push_back(*t.helloAnswered - *t.visitOpened);
      race.push_back(*t.firstOnPath - *t.helloAnswered);
      first.push_back(*t.firstOnPath - *t.visitOpened);
    }
    state.SetIterationTime(std::max(1e-6, median(first) - subtract));
    state.counters["first_packet_us"] = median(first) * 1e6;
    state.counters["gather_us"] = median(gather) * 1e6;
    state.counters["visit_hello_reply_us"] = median(hello) * 1e6;
    state.counters["race_us"] = median(race) * 1e6;
    state.counters["udp_rtt_us"] = udpRtt(*world) * 1e6;
  }
}

void BM_FirstPacketLoopback(benchmark::State& state) { firstPacket(state, std::nullopt, false, 0); }
BENCHMARK(BM_FirstPacketLoopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_FirstPacketDirect(benchmark::State& state) { firstPacket(state, std::pair{Mode::open, Mode::open}, false, 0); }
BENCHMARK(BM_FirstPacketDirect)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_FirstPacketPunched(benchmark::State& state) { firstPacket(state, std::pair{Mode::cone, Mode::cone}, false, 0); }
BENCHMARK(BM_FirstPacketPunched)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_FirstPacketRelay(benchmark::State& state) { firstPacket(state, std::pair{Mode::cone, Mode::open}, true, 0); }
BENCHMARK(BM_FirstPacketRelay)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// The race waits for direct answers before it asks for the relay; that wait is taken off.
void BM_FirstPacketFallback(benchmark::State& state) {
  firstPacket(state, std::pair{Mode::symmetric, Mode::symmetric}, false, PathRace::relayAfter);
}
BENCHMARK(BM_FirstPacketFallback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Complete frames per second over 10 s after the first keyframe, with the NACKs a controller
// sends for missing fragments.
void frameRate(benchmark::State& state, bool forceRelay) {
  auto world = makeWorld(state, std::pair{Mode::cone, Mode::open});
  if (!world) return;
  const auto device = world->pairedDevice();
  testing::ScratchDir settings("qx-rendezvous-bench");
  for (auto _ : state) {
    auto controller = controllerFor(*world, forceRelay, settings);
    const auto path = controller->connect(device.id, device.key, 20s);
    if (!path || path->isRelay() != forceRelay) {
      state.SkipWithError(("no path of the wanted kind: " + controller->why()).c_str());
      return;
    }
    controller->send(Packet{Ping{1}});
    Reassembler reassembler;
    std::optional<std::chrono::steady_clock::time_point> start;
    std::int64_t frames = 0, nacks = 0, nackedFragments = 0;
    const auto seconds = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    auto lastPing = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < giveUp && (!start || std::chrono::steady_clock::now() - *start < 10s)) {
      if (std::chrono::steady_clock::now() - lastPing > 1s) {
        controller->send(Packet{Ping{1}});
        lastPing = std::chrono::steady_clock::now();
      }
      if (auto got = controller->receive(20ms)) {
        if (const auto* f = std::get_if<VideoFragment>(&*got)) {
          for (const auto& frame : reassembler.receive(*f, seconds())) {
            if (!start && frame.keyframe) start = std::chrono::steady_clock::now();
            if (start) ++frames;
          }
        }
      }
      for (const auto& nack : reassembler.nacks(seconds())) {
        if (!start) continue;
        ++nacks;
        nackedFragments += static_cast<std::int64_t>(nack.missing.size());
        controller->send(Packet{ControlMessage{nack}});
      }
    }
    controller->send(Packet{ByeReason::ended});
    controller.reset();
    waitEnded(*world, 1);
    if (!start) {
      state.SkipWithError("no keyframe arrived");
      return;
    }
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - *start).count();
    state.SetIterationTime(span);
    state.SetItemsProcessed(frames);
    state.counters["fps"] = static_cast<double>(frames) / span;
    state.counters["nacks"] = static_cast<double>(nacks);
    state.counters["nacked_fragments"] = static_cast<double>(nackedFragments);
    state.counters["frames_lost"] = static_cast<double>(reassembler.framesDropped());
  }
}

void BM_RelayFrameRate(benchmark::State& state) { frameRate(state, true); }
BENCHMARK(BM_RelayFrameRate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_DirectFrameRate(benchmark::State& state) { frameRate(state, false); }
BENCHMARK(BM_DirectFrameRate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
