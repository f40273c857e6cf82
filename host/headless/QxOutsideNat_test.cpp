// Reach from outside through home and away routers, with the tools as a user runs them: qx-host
// --outside in the home namespace, qx-rendezvous (TLS) and coturn in wan, qx-probe --away in the
// controller's namespace, after pairing from the host's own link.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/CoturnServer.hpp"
#include "testing/Nftables.hpp"
#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/outside/OutsideWorld.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Mode = NatTopology::Mode;

OutsideWorld::Options worldOptions(Mode hostSide, Mode controllerSide, std::vector<std::string> hostArguments = {}) {
  return {QX_HOST_BINARY, QX_PROBE_BINARY, QX_RENDEZVOUS_BINARY, std::pair{hostSide, controllerSide},
          std::move(hostArguments)};
}

void expectNoSecret(const OutsideWorld& world, const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    for (const auto& secret : world.secrets()) {
      if (!secret.empty()) {
        EXPECT_EQ(text.find(secret), std::string::npos);
      }
    }
  }
}

TEST(QxOutsideNat, DirectPunchedAndRelayedPathsCarryFramesAndInput) {
  QX_REQUIRE_OR_SKIP(Nftables::available(), Nftables::unavailableReason());
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  struct Case {
    const char* what;
    Mode host, controller;
    bool forceRelay;
    std::string path;  // the prefix of qx-probe's first line
    bool relayed;
  } cases[] = {
      {"open/open", Mode::open, Mode::open, false, "path direct 203.0.113.10:", false},
      // The router lets the controller's probes in only after the host's own punch.
      {"cone/cone", Mode::cone, Mode::cone, false, "path direct 203.0.113.1:", false},
      // No direct path with a new port per destination on both sides: the relay after the race's
      // delay. A relayed path names the host's public address, its peer at the relay.
      {"symmetric/symmetric", Mode::symmetric, Mode::symmetric, false, "path relay 203.0.113.1:", true},
      {"cone/open forced relay", Mode::cone, Mode::open, true, "path relay 203.0.113.1:", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutsideWorld world(worldOptions(c.host, c.controller));
    std::vector<std::string> extra;
    if (c.forceRelay) extra.push_back("--force-relay");
    const auto watched = world.away("watch", extra);
    EXPECT_TRUE(watched.ok()) << withoutSecrets(watched.describe(), {world.secrets()[0]}) << world.diagnostics();
    EXPECT_EQ(watched.out.rfind(c.path, 0), 0u) << watched.out << world.diagnostics();
    EXPECT_NE(watched.out.find("\nframes 120, "), std::string::npos) << watched.out;
    // One credential request and one used report for the link, only when relayed.
    EXPECT_EQ(occurrences(world.rendezvousLog(), "turn answered"), c.relayed ? 1u : 0u) << world.rendezvousLog();
    EXPECT_TRUE(waitFor([&] { return occurrences(world.rendezvousLog(), "turn used username=") == (c.relayed ? 1u : 0u); }, 5s))
        << world.rendezvousLog();

    const std::size_t typing = world.host().countOut("\"t\":\"typing\"");
    std::vector<std::string> input = {"--text", "hi"};
    input.insert(input.end(), extra.begin(), extra.end());
    const auto typed = world.away("input", input);
    EXPECT_TRUE(typed.ok()) << withoutSecrets(typed.describe(), {world.secrets()[0]});
    EXPECT_TRUE(waitFor([&] { return world.host().countOut("\"t\":\"typing\"") > typing; }, 5s))
        << world.host().printable();

    // The host shows its pairing link by design; nothing else of its output is secret.
    expectNoSecret(world, {watched.out, watched.err, typed.out, typed.err, world.host().out(),
                           withoutSecrets(world.host().err()), world.rendezvousLog()});
  }
}

TEST(QxOutsideNat, TheHostComesBackOnlineAfterLosingTheRendezvousService) {
  QX_REQUIRE_OR_SKIP(Nftables::available(), Nftables::unavailableReason());
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  OutsideWorld world(worldOptions(Mode::cone, Mode::open, {"--rendezvous-ping", "2"}));
  auto& host = world.host();

  // The service goes away and comes back on the same port.
  world.stopRendezvous();
  ASSERT_TRUE(host.waitForErr("outside: offline\n", 10s)) << world.diagnostics();
  std::this_thread::sleep_for(5s);
  world.startRendezvous(world.rendezvousPort());
  ASSERT_TRUE(waitFor([&] { return host.countErr("outside: online\n") == 2; }, 60s)) << world.diagnostics();
  const auto watched = world.away("watch", {"--frames", "5"});
  EXPECT_TRUE(watched.ok()) << withoutSecrets(watched.describe(), {world.secrets()[0]}) << world.diagnostics();

  // The path to the service dies silently: only the missing pong shows it.
  const std::size_t offline = host.countErr("outside: offline\n");
  const std::string chain = "inet filter forward";
  const auto handle = Nftables::insertRule(*world.net()->rtrH(), chain,
                                           "ip daddr " + std::string(NatTopology::servicesIp) + " tcp dport " +
                                               std::to_string(world.rendezvousPort()) + " drop");
  EXPECT_TRUE(waitFor([&] { return host.countErr("outside: offline\n") > offline; }, 8s)) << world.diagnostics();
  Nftables::deleteRule(*world.net()->rtrH(), chain, handle);
  EXPECT_TRUE(waitFor([&] { return host.countErr("outside: online\n") == 3; }, 60s)) << world.diagnostics();
  expectNoSecret(world, {watched.out, watched.err, host.out(), withoutSecrets(host.err()), world.rendezvousLog()});
}

}  // namespace
}  // namespace qx::testing
