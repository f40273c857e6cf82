// Reach from outside through home and away routers, with the tools as a user runs them: qx-host
// --outside in the home namespace, qx-rendezvous (TLS) and coturn in wan, qx-probe --away in the
// controller's namespace, after pairing from the host's own link.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/testserver/TestServer.hpp"
#include "testing/CoturnServer.hpp"
#include "testing/Nftables.hpp"
#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/outside/NatTopology.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Mode = NatTopology::Mode;

void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The namespaces with their services and a paired host, torn down in reverse.
class OutsideWorld {
 public:
  OutsideWorld(Mode hostSide, Mode controllerSide, std::vector<std::string> hostArguments = {})
      : net_(hostSide, controllerSide) {
    CoturnServer::Options turn;
    turn.listenIp = NatTopology::servicesIp;
    turn.netns = &net_.wan();
    coturn_ = std::make_unique<CoturnServer>(turn);
    const auto certificates = http::makeTestCertificates({}, {NatTopology::servicesIp});
    writeFile(folder_.path() / "ca.pem", certificates.authorityPem, 0644);
    writeFile(folder_.path() / "cert.pem", certificates.certificatePem, 0644);
    writeFile(folder_.path() / "key.pem", certificates.keyPem, 0600);
    writeFile(folder_.path() / "turn-password", coturn_->user().password + "\n", 0600);
    startRendezvous(0);

    QxHostProcess::Options host;
    host.binary = QX_HOST_BINARY;
    host.arguments = {"--outside", "--rendezvous", base_, "--stun", stun(), "--rendezvous-ca", ca(),
                      "--no-advertise", "--pair", "--approve", "yes"};
    host.arguments.insert(host.arguments.end(), hostArguments.begin(), hostArguments.end());
    host.ns = &net_.home();
    host.env = {{"XDG_CONFIG_HOME", (folder_.path() / "host-config").string()}};
    host_ = std::make_unique<QxHostProcess>(host);
    link_ = host_->waitForLink();
    if (!link_) throw std::runtime_error("qx-host showed no pairing link:\n" + host_->printable());
    if (!host_->waitForErr("outside: online\n")) throw std::runtime_error("qx-host never came online:\n" + host_->printable());
    // At home first: the neighbour on the host's link is a home peer.
    const auto paired = probe(net_.hostNeighbour(), {"pair", *link_, "--save", device()});
    if (!paired.ok()) throw std::runtime_error("pairing failed: " + withoutSecrets(paired.describe(), {*link_}));
  }

  ~OutsideWorld() {
    host_.reset();
    rendezvous_.stop();
  }

  NatTopology& net() { return net_; }
  QxHostProcess& host() { return *host_; }
  std::string stun() const { return coturn_->address().description(); }
  std::string ca() const { return (folder_.path() / "ca.pem").string(); }
  std::string device() const { return (folder_.path() / "device.json").string(); }
  std::uint16_t rendezvousPort() const { return rendezvousPort_; }
  std::string rendezvousLog() const { return readText(rendezvousLogPath()); }

  // qx-probe from the controller's namespace (or another one), bounded.
  ProcessResult probe(NetNamespace& ns, const std::vector<std::string>& args) {
    ProcessOptions options;
    options.argv = {QX_PROBE_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.netnsFd = ns.fd();
    options.setEnv = {{"XDG_CONFIG_HOME", (folder_.path() / "probe-config").string()}};
    return runProcess(options, 90s);
  }
  ProcessResult away(const std::string& command, std::vector<std::string> args) {
    std::vector<std::string> all = {command, "--device", device()};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--away", "--rendezvous", base_, "--stun", stun(), "--rendezvous-ca", ca()});
    return probe(net_.ctl(), all);
  }

  void stopRendezvous() { rendezvous_.stop(); }
  // On the port of the first run when given.
  void startRendezvous(std::uint16_t port) {
    const std::size_t before = occurrences(rendezvousLog(), "listening ");
    ProcessOptions options;
    options.argv = {QX_RENDEZVOUS_BINARY, "--port", std::to_string(port), "--listen", NatTopology::servicesIp,
                    "--tls-cert", (folder_.path() / "cert.pem").string(), "--tls-key",
                    (folder_.path() / "key.pem").string(), "--turn-url",
                    "turn:" + stun() + "?transport=udp", "--turn-user", coturn_->user().name,
                    "--turn-password-file", (folder_.path() / "turn-password").string()};
    options.logPath = rendezvousLogPath().string();
    rendezvous_ = net_.wan().spawn(options);
    std::smatch m;
    const std::regex listening(R"(listening (https://[0-9.]+:([0-9]+))\n)");
    std::string log;
    const bool up = waitFor([&] {
      log = rendezvousLog();
      return occurrences(log, "listening ") > before && std::regex_search(log, m, listening);
    }, 10s);
    if (!up) throw std::runtime_error("qx-rendezvous did not start:\n" + log);
    base_ = m[1].str();
    rendezvousPort_ = static_cast<std::uint16_t>(std::stoi(m[2].str()));
  }

  // Everything any of the tools printed must hold none of these.
  std::vector<std::string> secrets() const { return {coturn_->user().password, link_.value_or("")}; }
  std::string diagnostics() const {
    return host_->printable() + "qx-rendezvous:\n" + rendezvousLog() + "coturn:\n" + coturn_->logTail(15) +
           net_.rulesets();
  }

 private:
  std::filesystem::path rendezvousLogPath() const { return folder_.path() / "rendezvous.log"; }

  NatTopology net_;
  ScratchDir folder_{"qx-outside-nat"};
  std::unique_ptr<CoturnServer> coturn_;
  ChildProcess rendezvous_;
  std::string base_;
  std::uint16_t rendezvousPort_ = 0;
  std::unique_ptr<QxHostProcess> host_;
  std::optional<std::string> link_;
};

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
      // The relayed path names the host's public address, its peer at the relay.
      {"cone/open forced relay", Mode::cone, Mode::open, true, "path relay 203.0.113.1:", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutsideWorld world(c.host, c.controller);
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
  OutsideWorld world(Mode::cone, Mode::open, {"--rendezvous-ping", "2"});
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
  const auto handle = Nftables::insertRule(*world.net().rtrH(), chain,
                                           "ip daddr " + std::string(NatTopology::servicesIp) + " tcp dport " +
                                               std::to_string(world.rendezvousPort()) + " drop");
  EXPECT_TRUE(waitFor([&] { return host.countErr("outside: offline\n") > offline; }, 8s)) << world.diagnostics();
  Nftables::deleteRule(*world.net().rtrH(), chain, handle);
  EXPECT_TRUE(waitFor([&] { return host.countErr("outside: online\n") == 3; }, 60s)) << world.diagnostics();
  expectNoSecret(world, {watched.out, watched.err, host.out(), withoutSecrets(host.err()), world.rendezvousLog()});
}

}  // namespace
}  // namespace qx::testing
