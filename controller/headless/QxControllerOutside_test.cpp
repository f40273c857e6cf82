// qx-controller reaching a qx-host from outside its home network, in namespaces behind
// translating routers: paired at home first, then connected from the controller's network
// through the rendezvous service (TLS, as anything off loopback must be), directly and, with
// UDP between the two sides blocked, through coturn's relay. An outside connection the user
// does not allow reaches nobody.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "controller/headless/ControllerOutput_test.hpp"
#include "kit/security/PairingCode.hpp"
#include "platform/http/testserver/TestServer.hpp"
#include "testing/CoturnServer.hpp"
#include "testing/Nftables.hpp"
#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/outside/NatTopology.hpp"
#include "testing/outside/RendezvousServer.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The route of the last stats line; empty without one.
std::string lastRoute(const std::string& out) {
  std::string route;
  for (const auto& j : jsonLines(out)) {
    // Each matching line overwrites the last, so stats lines with "relay" and then "direct" give
    // "direct". A stats line that carries no route leaves the earlier one standing.
    if (j.value("t", "") == "stats" && j.contains("route")) route = j["route"].get<std::string>();
  }
  return route;
}

// True if the status occurred at any point of the run, even if others followed it. The defaults in
// value() let lines without these keys pass as no match.
bool hasStatus(const std::string& out, const std::string& status) {
  for (const auto& j : jsonLines(out)) {
    if (j.value("t", "") == "status" && j.value("status", "") == status) return true;
  }
  return false;
}

// A running total since the server started, so a caller interested in one run has to compare the
// totals before and after it.
int visits(const RendezvousServer& server) {
  int n = 0;
  for (const auto& a : server.attempts()) n += a.kind == RendezvousServer::Attempt::Kind::visit ? 1 : 0;
  return n;
}

TEST(QxControllerOutside, ConnectsDirectlyThroughTheRelayAndNotWhenRefused) {
  QX_REQUIRE_OR_SKIP(Nftables::available(), Nftables::unavailableReason());
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  NatTopology net(NatTopology::Mode::cone, NatTopology::Mode::cone);
  const std::string services = NatTopology::servicesIp;

  CoturnServer::Options turnOptions;
  turnOptions.listenIp = services;
  // The relay runs in wan, as the rendezvous service below does, and both use the same services
  // address. It also serves as the STUN server that host and controller are given.
  turnOptions.netns = &net.wan();
  CoturnServer coturn(turnOptions);
  const std::string stun = coturn.address().description();

  ScratchDir folder("qx-controller-outside");
  // The certificate is issued for the services address, since the URL names the server by IP. Its
  // authority is made for this test, so both tools need the file through --rendezvous-ca to accept
  // the server.
  const auto certificates = http::makeTestCertificates({}, {services});
  const auto ca = folder.path() / "ca.pem";
  // The temporary stream closes at the end of the statement, so the file is complete before a tool
  // reads it.
  std::ofstream(ca) << certificates.authorityPem;
  RendezvousServer::Options o;
  o.listen = services;
  o.tls = RendezvousServer::Tls{certificates.certificatePem, certificates.keyPem};
  o.turnUrls = {rendezvous::turnUrl(services, coturn.address().port())};
  o.turnUser = coturn.user().name;
  o.turnPassword = coturn.user().password;
  // A socket belongs to the network namespace it is created in, so the server is constructed
  // inside wan and only its pointer is brought back.
  auto server = net.wan().runIn([&] { return std::make_unique<RendezvousServer>(o); });
  const std::string url = server->baseUrl();

  // Each tool keeps its settings (the relay count) in the test's folder.
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", folder.path().string()}};
  QxHostProcess::Options hostOptions;
  hostOptions.binary = QX_HOST_BINARY;
  hostOptions.arguments = {"--no-advertise", "--pair", "--approve", "yes", "--outside", "--rendezvous", url,
                           "--rendezvous-ca", ca.string(), "--stun", stun};
  hostOptions.ns = &net.home();
  hostOptions.env = env;
  QxHostProcess host(hostOptions);
  auto link = host.waitForLink();
  ASSERT_TRUE(link.has_value()) << host.printable();
  // Later runs reach the host through the rendezvous service, so it must be online there before a
  // controller asks for it.
  ASSERT_TRUE(host.waitForErr("outside: online")) << host.printable();

  const auto store = folder.path() / "paired-macs.json";
  // Every run uses the same store, whichever namespace it starts in. That is how the id paired at
  // home is still known when connecting from the other network.
  auto controller = [&](const NetNamespace& ns, std::vector<std::string> args, std::string_view input = {}) {
    ProcessOptions options;
    options.argv = {QX_CONTROLLER_BINARY, "--store", store.string(), "--timeout", "30"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.setEnv = env;
    options.netnsFd = ns.fd();
    return runProcess(options, 60s, input);
  };

  // Paired at home, from the host's own link.
  auto code = PairingCode::fromURL(*link);
  ASSERT_TRUE(code.has_value());
  // The host does not advertise itself, so the code is given the address and port that the
  // neighbour in the home network can reach.
  code->host = net.hostIp() + ":" + std::to_string(host.port());
  const auto paired = controller(net.hostNeighbour(), {"pair", "-"}, code->url() + "\n");
  // Both forms are masked: changing the address made code->url() a different string from the link.
  ASSERT_TRUE(paired.ok()) << withoutSecrets(paired.describe(), {*link, code->url()}) << host.printable();
  std::string id;
  for (const auto& j : jsonLines(paired.out)) {
    if (j.value("t", "") == "paired") id = j.value("id", "");
  }
  ASSERT_FALSE(id.empty()) << paired.out;

  const std::vector<std::string> away = {"--away", "--skip-home", "--rendezvous", url, "--rendezvous-ca", ca.string(),
                                         "--stun", stun};
  auto connect = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"connect", id, "--frames", "5"};
    args.insert(args.end(), away.begin(), away.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return controller(net.ctl(), args);
  };

  const auto direct = connect({"--authorize", "yes"});
  EXPECT_TRUE(direct.ok()) << direct.describe() << host.printable();
  EXPECT_TRUE(hasStatus(direct.out, "connected")) << direct.out;
  EXPECT_EQ(lastRoute(direct.out), "direct") << direct.out;

  {
    // Forwarded UDP between the two sides is dropped; what goes to and from the services
    // in wan itself still passes, so only the relay is left.
    Nftables::load(net.wan(), "table inet qxblock {\n chain forward {\n type filter hook forward priority 0;\n"
                              " meta l4proto udp drop;\n }\n}\n");
    const auto relayed = connect({});
    EXPECT_TRUE(relayed.ok()) << relayed.describe() << coturn.logTail(15);
    EXPECT_EQ(lastRoute(relayed.out), "relay") << relayed.out;
    // No count is taken before this run, so the 1 covers the direct run too: a relay answer given
    // there would make it 2.
    EXPECT_EQ(server->count("turn answered"), 1);
    EXPECT_EQ(relayed.out.find(coturn.user().password), std::string::npos);
    EXPECT_EQ(relayed.err.find(coturn.user().password), std::string::npos);
    // The block has to go before the refused run, or that run could fail for want of UDP instead
    // of the user's answer.
    Nftables::load(net.wan(), "delete table inet qxblock");
  }

  const int visitsBefore = visits(*server);
  const auto refused = connect({"--authorize", "no"});
  // Other failures can exit with 1 as well, so the awayRefused status below is what ties this one
  // to the refusal.
  EXPECT_EQ(refused.exitCode, 1) << refused.describe();
  EXPECT_TRUE(hasStatus(refused.out, "awayRefused")) << refused.out;
  EXPECT_FALSE(hasStatus(refused.out, "connected")) << refused.out;
  // Earlier runs may have left visits, hence the comparison with the count before. An unchanged
  // total shows the refusal came before the controller visited the service.
  EXPECT_EQ(visits(*server), visitsBefore);

  // The relayed run is missing here because its result lives only in the block above, where the
  // same check is made.
  for (const auto* r : {&paired, &direct, &refused}) {
    EXPECT_EQ(r->out.find(coturn.user().password), std::string::npos);
    EXPECT_EQ(r->err.find(coturn.user().password), std::string::npos);
  }
}

}  // namespace
}  // namespace qx::testing
