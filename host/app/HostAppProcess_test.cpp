// qx-host-app as a process on a private X server and private buses: one instance per data folder,
// the tray item and its tooltip, the fallback window without a tray, and the quit on SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/DbusDaemon.hpp"
#include "testing/FakeTrayWatcher.hpp"
#include "kit/security/PairingCode.hpp"
#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/TestController.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/XvfbServer.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;
using testing::DbusDaemon;
using testing::XvfbServer;

struct Desktop {
  std::unique_ptr<XvfbServer> x;
  std::unique_ptr<DbusDaemon> system;
  std::unique_ptr<DbusDaemon> session;
  testing::ScratchDir home{"qx-host-app"};

  Desktop() {
    x = std::make_unique<XvfbServer>(XvfbServer::Options{800, 600});
    system = std::make_unique<DbusDaemon>();
    DbusDaemon::Options options;
    options.type = DbusDaemon::Type::session;
    session = std::make_unique<DbusDaemon>(options);
    for (const char* dir : {"data", "config", "runtime"}) std::filesystem::create_directories(home.path() / dir);
    ::chmod((home.path() / "runtime").c_str(), 0700);
  }
  testing::ProcessOptions app(const std::string& log, std::vector<std::string> extra = {}) const {
    testing::ProcessOptions o;
    o.argv = {QX_HOST_APP_BINARY, "--data", (home.path() / "data").string(), "--loopback-only", "--no-advertise"};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.setEnv = {{"DISPLAY", x->displayName()},
                {"DBUS_SYSTEM_BUS_ADDRESS", system->address()},
                {"DBUS_SESSION_BUS_ADDRESS", session->address()},
                {"XDG_DATA_HOME", (home.path() / "share").string()},
                {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
                {"QT_QPA_PLATFORM", "xcb"}};
    o.unsetEnv = {"REAL_INPUT", "REAL_CAPTURE", "XDG_SESSION_ID"};
    o.logPath = (home.path() / log).string();
    return o;
  }
  std::string read(const std::string& log) const {
    const auto bytes = testing::readAll(home.path() / log);
    return std::string(bytes.begin(), bytes.end());
  }
  // Viewable windows with exactly this title.
  std::size_t mapped(const std::string& title) const {
    const auto found = x->runTool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    std::size_t n = 0;
    for (char c : found.out) n += c == '\n' ? 1 : 0;
    return n;
  }
  bool windowMapped(const std::string& title) const { return mapped(title) > 0; }
};

int exitCode(std::optional<int> status) { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

class HostAppProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
    QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
  }
};

TEST_F(HostAppProcess, TheTrayItemRegistersAndASecondLaunchShowsThePanel) {
  Desktop d;
  testing::FakeTrayWatcher watcher(d.session->address());
  auto first = testing::ChildProcess::spawn(d.app("first.log"));
  ASSERT_TRUE(testing::waitFor([&] { return !watcher.registrations().empty(); }, 20s)) << d.read("first.log");
  const auto item = watcher.registrations().front();
  ASSERT_TRUE(testing::waitFor([&] { return watcher.toolTip(item.sender).has_value(); }, 5s));
  EXPECT_EQ(watcher.toolTip(item.sender), "QX Host");
  // A click opens the panel.
  const std::size_t before = d.mapped("QX Host");
  ASSERT_TRUE(watcher.activate(item.sender));
  EXPECT_TRUE(testing::waitFor([&] { return d.mapped("QX Host") > before; }, 10s));

  // A second launch hands over and ends.
  const auto second = testing::runProcess(d.app("second.log"), 20s);
  EXPECT_EQ(second.exitCode, 0) << second.describe() << second.err;
  EXPECT_TRUE(first.running());

  EXPECT_EQ(exitCode(first.stop(10s)), 0) << d.read("first.log");
  // Standard output carried JSON lines only.
  std::istringstream lines(d.read("first.log"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '{') {
      EXPECT_EQ(line.back(), '}');
    }
  }
}

TEST_F(HostAppProcess, WithoutATrayThePanelIsANormalWindow) {
  Desktop d;
  auto app = testing::ChildProcess::spawn(d.app("app.log"));
  EXPECT_TRUE(testing::waitFor([&] { return d.windowMapped("QX Host"); }, 20s)) << d.read("app.log");
  EXPECT_EQ(exitCode(app.stop(10s)), 0) << d.read("app.log");
}

TEST_F(HostAppProcess, AHeadlessHostOnTheFolderTurnsTheAppAway) {
  Desktop d;
  testing::ProcessOptions host;
  host.argv = {QX_HOST_BINARY, "--data", (d.home.path() / "data").string(), "--loopback-only", "--no-advertise"};
  host.setEnv = {{"XDG_CONFIG_HOME", (d.home.path() / "config").string()}};
  host.logPath = (d.home.path() / "host.log").string();
  auto headless = testing::ChildProcess::spawn(host);
  ASSERT_TRUE(testing::waitFor([&] { return d.read("host.log").find("Listening on port") != std::string::npos; }, 20s))
      << d.read("host.log");
  const auto app = testing::runProcess(d.app("app.log"), 20s);
  EXPECT_EQ(app.exitCode, 1) << app.describe();
  EXPECT_NE(app.err.find("Another host is already running for this data folder."), std::string::npos) << app.err;
  headless.stop();
}

struct Paired {
  std::uint16_t port = 0;
  PairingGrant grant;
  std::unique_ptr<testing::TestController> controller;
};

// Pairs a controller with the headless host on the folder and port the app then takes over (a
// free port when 0).
std::optional<Paired> pairWithHeadlessHost(Desktop& d, std::uint16_t port = 0) {
  testing::QxHostProcess::Options headless;
  headless.binary = QX_HOST_BINARY;
  headless.arguments = {"--no-advertise", "--loopback-only", "--pair", "--approve", "yes"};
  headless.data = d.home.path() / "data";
  headless.port = port;
  headless.env = {{"XDG_CONFIG_HOME", (d.home.path() / "config").string()}};
  testing::QxHostProcess host(headless);
  const auto link = host.waitForLink();
  if (!link) return std::nullopt;
  Paired paired;
  paired.port = host.port();
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  paired.controller = std::make_unique<testing::TestController>(*PeerAddress::make(loopback, paired.port));
  auto pairing = paired.controller->pair(*PairingCode::fromURL(*link), "Pad");
  if (!pairing) return std::nullopt;
  auto grant = paired.controller->waitFor<PairingGrant>(*pairing, 3s);
  if (!grant) return std::nullopt;
  paired.grant = *grant;
  return paired;
}

bool waitForBye(testing::TestController& controller, testing::Link& session, std::size_t socket) {
  for (int i = 0; i < 40; ++i) {
    auto got = controller.receive(session, 250ms, socket);
    if (got && got->packet) {
      if (const auto* reason = std::get_if<ByeReason>(&*got->packet)) return *reason == ByeReason::endedByHost;
    }
  }
  return false;
}

TEST_F(HostAppProcess, ADevicePairedBeforeConnectsTurnsTheTrayLiveAndGetsTheGoodbye) {
  Desktop d;
  const auto paired = pairWithHeadlessHost(d);
  ASSERT_TRUE(paired);
  const std::uint16_t port = paired->port;
  const auto& grant = paired->grant;
  testing::TestController& controller = *paired->controller;
  testing::FakeTrayWatcher watcher(d.session->address());
  auto app = testing::ChildProcess::spawn(d.app("app.log", {"--port", std::to_string(port)}));
  ASSERT_TRUE(testing::waitFor([&] { return !watcher.registrations().empty(); }, 20s)) << d.read("app.log");
  const std::string item = watcher.registrations().front().sender;
  EXPECT_TRUE(testing::waitFor([&] { return watcher.toolTip(item) == "QX Host"; }, 5s));

  const std::size_t socket = controller.openSocket();
  auto session = controller.connect(grant.deviceID, grant.key, {}, 5s, socket);
  ASSERT_TRUE(session) << d.read("app.log");
  controller.send(*session, Packet{Ping{1}}, socket);
  EXPECT_TRUE(testing::waitFor([&] { return watcher.toolTip(item) == "Someone is connected"; }, 10s));
  // Typed input shows as a JSON line on the app's standard output (its text is not logged).
  controller.send(*session, Packet{DataBody{0, {}, {SequencedEvent{1, {}, InputEvent{TextEvent{"hello"}}}}}}, socket);
  EXPECT_TRUE(testing::waitFor([&] { return d.read("app.log").find("\"typing\"") != std::string::npos; }, 10s));
  EXPECT_EQ(d.read("app.log").find("hello"), std::string::npos);

  ::kill(app.pid(), SIGTERM);
  EXPECT_TRUE(waitForBye(controller, *session, socket));
  EXPECT_EQ(exitCode(app.waitExit(10s)), 0) << d.read("app.log");
}

TEST_F(HostAppProcess, TheTrayIsLiveWhileSomeLinkIsUp) {
  Desktop d;
  auto first = pairWithHeadlessHost(d);
  ASSERT_TRUE(first);
  auto second = pairWithHeadlessHost(d, first->port);
  ASSERT_TRUE(second);
  testing::FakeTrayWatcher watcher(d.session->address());
  auto app = testing::ChildProcess::spawn(d.app("app.log", {"--port", std::to_string(first->port)}));
  ASSERT_TRUE(testing::waitFor([&] { return !watcher.registrations().empty(); }, 20s)) << d.read("app.log");
  const std::string item = watcher.registrations().front().sender;
  const auto tooltipBecomes = [&](const std::string& text) {
    return testing::waitFor([&] { return watcher.toolTip(item) == text; }, 10s);
  };
  struct Visit {
    Paired& paired;
    std::size_t socket = 0;
    std::optional<testing::Link> session;
  };
  const auto connect = [](Visit& v) {
    v.socket = v.paired.controller->openSocket();
    v.session = v.paired.controller->connect(v.paired.grant.deviceID, v.paired.grant.key, {}, 5s, v.socket);
    if (v.session) v.paired.controller->send(*v.session, Packet{Ping{1}}, v.socket);
    return v.session.has_value();
  };
  // Going away keeps the device's resume secret: its link shows as lost, not ended.
  const auto goAway = [](Visit& v) { v.paired.controller->send(*v.session, Packet{ByeReason::goingAway}, v.socket); };

  Visit a{*first, 0, std::nullopt}, b{*second, 0, std::nullopt};
  ASSERT_TRUE(connect(a)) << d.read("app.log");
  EXPECT_TRUE(tooltipBecomes("Someone is connected"));
  goAway(a);
  EXPECT_TRUE(tooltipBecomes("QX Host")) << "only a lost link";
  ASSERT_TRUE(connect(b)) << d.read("app.log");
  EXPECT_TRUE(tooltipBecomes("Someone is connected")) << "one live link, one lost";
  goAway(b);
  EXPECT_TRUE(tooltipBecomes("QX Host")) << "two lost links";

  EXPECT_EQ(exitCode(app.stop(10s)), 0) << d.read("app.log");
}

TEST_F(HostAppProcess, AskingFirstShowsTheApprovalAndTheXServerGoingSendsTheGoodbye) {
  Desktop d;
  const auto paired = pairWithHeadlessHost(d);
  ASSERT_TRUE(paired);
  {
    std::filesystem::create_directories(d.home.path() / "config" / "QX Host");
    std::ofstream settings(d.home.path() / "config" / "QX Host" / "settings.json");
    settings << R"({"askFirst":true})";
  }
  auto app = testing::ChildProcess::spawn(d.app("app.log", {"--port", std::to_string(paired->port)}));
  ASSERT_TRUE(testing::waitFor([&] { return d.windowMapped("QX Host"); }, 20s)) << d.read("app.log");
  // The question maps a second window, the approval; counted before asking, since the question
  // can be on screen before the connect returns.
  const auto windows = [&] { return d.mapped("QX Host"); };
  const std::size_t before = windows();
  auto& controller = *paired->controller;
  const std::size_t socket = controller.openSocket();
  auto session = controller.connect(paired->grant.deviceID, paired->grant.key, {}, 5s, socket);
  ASSERT_TRUE(session) << d.read("app.log");
  controller.send(*session, Packet{Ping{1}}, socket);
  EXPECT_TRUE(testing::waitFor([&] { return windows() > before; }, 10s));

  // The X server goes away under the app (as at logout): the goodbye is still sent.
  d.x->stop();
  EXPECT_TRUE(waitForBye(controller, *session, socket));
  EXPECT_TRUE(app.waitExit(10s).has_value()) << d.read("app.log");
}

}  // namespace
}  // namespace qx
