// The host app on a real X server and private buses:
// - one permission reading (screen, then input) on its kept connection, against one
//   GetInputFocus round trip on a connection of the same server;
// - one lock reading (the session's hint, the screen saver, the display's sleep), against one
//   Peer.Ping on the same bus connection plus one GetInputFocus;
// - the start of qx-host-app, from fork to its tray item's registration, against a program that
//   shows nothing but a tray icon, timed the same way.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <xcb/xcb.h>

#include "host/platform/DpmsReader.hpp"
#include "host/platform/SessionLockReader.hpp"
#include "host/platform/X11Permissions.hpp"
#include "testing/DbusDaemon.hpp"
#include "testing/FakeLogind.hpp"
#include "testing/FakeScreenSaver.hpp"
#include "testing/FakeTrayWatcher.hpp"
#include "testing/Process.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/XvfbServer.hpp"

namespace {

using namespace std::chrono_literals;
using qx::testing::DbusDaemon;
using Steady = std::chrono::steady_clock;

qx::testing::XvfbServer& server() {
  static auto* x = new qx::testing::XvfbServer(qx::testing::XvfbServer::Options{640, 480});
  return *x;
}

DbusDaemon& systemBus() {
  static auto* bus = new DbusDaemon();
  return *bus;
}

DbusDaemon& sessionBus() {
  static auto* bus = new DbusDaemon(DbusDaemon::Options{.type = DbusDaemon::Type::session});
  return *bus;
}

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "bench-host-app";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QCoreApplication(argc, argv);
  return *instance;
}

xcb_connection_t* focusConnection() {
  static xcb_connection_t* c = xcb_connect(server().displayName().c_str(), nullptr);
  return c;
}

void getInputFocus(xcb_connection_t* c) {
  auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  benchmark::DoNotOptimize(reply);
  std::free(reply);
}

void BM_RefreshPermissions(benchmark::State& state) {
  qx::X11Permissions permissions(server().displayName());
  const auto reader = permissions.reader();
  for (auto _ : state) {
    // What refreshPermissions asks of the readers, screen first.
    benchmark::DoNotOptimize(reader.screen());
    benchmark::DoNotOptimize(reader.input());
  }
}
BENCHMARK(BM_RefreshPermissions);

void BM_GetInputFocus(benchmark::State& state) {
  xcb_connection_t* c = focusConnection();
  for (auto _ : state) getInputFocus(c);
}
BENCHMARK(BM_GetInputFocus);

// The lock poll's tick as the app wires it: logind knows our session (not locked), so the screen
// saver is asked too, then the display's sleep.
struct LockDesk {
  LockDesk() {
    app();
    qx::testing::FakeLogind::Options options;
    options.sessions = {{"c7", static_cast<std::uint32_t>(::getpid()), false}};
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    if (!id.isEmpty() && id != "c7") options.sessions.push_back({id.toStdString(), 0, false});
    logind = std::make_unique<qx::testing::FakeLogind>(systemBus().address(), options);
    saver = std::make_unique<qx::testing::FakeScreenSaver>(sessionBus().address());
  }
  ~LockDesk() {
    QDBusConnection::disconnectFromBus("qx-system");
    QDBusConnection::disconnectFromBus("qx-session");
  }
  QDBusConnection system = QDBusConnection::connectToBus(QString::fromStdString(systemBus().address()), "qx-system");
  QDBusConnection session =
      QDBusConnection::connectToBus(QString::fromStdString(sessionBus().address()), "qx-session");
  std::unique_ptr<qx::testing::FakeLogind> logind;
  std::unique_ptr<qx::testing::FakeScreenSaver> saver;
};

void BM_ReadLockState(benchmark::State& state) {
  LockDesk desk;
  qx::SessionLockReader lock(desk.system, desk.session);
  qx::DpmsReader dpms(server().displayName());
  if (lock.locked()) {  // also finds the session, once, as the first tick does
    state.SkipWithError("the fake session reads as locked");
    return;
  }
  for (auto _ : state) {
    // What readLockState asks of the readers.
    benchmark::DoNotOptimize(lock.locked());
    benchmark::DoNotOptimize(dpms.displayAsleep());
  }
}
BENCHMARK(BM_ReadLockState);

void BM_PingAndFocus(benchmark::State& state) {
  LockDesk desk;
  const auto ping = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.DBus.Peer", "Ping");
  xcb_connection_t* c = focusConnection();
  if (desk.system.call(ping, QDBus::Block, 1000).type() != QDBusMessage::ReplyMessage) {
    state.SkipWithError("no answer to Ping");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(desk.system.call(ping, QDBus::Block, 1000));
    getInputFocus(c);
  }
}
BENCHMARK(BM_PingAndFocus);

// A program started under the private X server and buses, in test mode, with folders of its own.
qx::testing::ProcessOptions desktopProcess(std::vector<std::string> argv, const std::filesystem::path& home) {
  for (const char* dir : {"data", "config", "runtime", "share"}) std::filesystem::create_directories(home / dir);
  ::chmod((home / "runtime").c_str(), 0700);
  qx::testing::ProcessOptions o;
  o.argv = std::move(argv);
  o.setEnv = {{"DISPLAY", server().displayName()},
              {"DBUS_SYSTEM_BUS_ADDRESS", systemBus().address()},
              {"DBUS_SESSION_BUS_ADDRESS", sessionBus().address()},
              {"XDG_DATA_HOME", (home / "share").string()},
              {"XDG_CONFIG_HOME", (home / "config").string()},
              {"XDG_RUNTIME_DIR", (home / "runtime").string()},
              {"QT_QPA_PLATFORM", "xcb"}};
  o.unsetEnv = {"REAL_INPUT", "REAL_CAPTURE", "XDG_SESSION_ID"};
  o.logPath = (home / "log").string();
  return o;
}

struct StartTimes {
  double app = 0;   // median seconds
  double bare = 0;
  bool ok = false;
};

// From fork to RegisterStatusNotifierItem: qx-host-app (test mode, its own data, loopback, no
// advertising) and the bare tray program take turns, 10 timed starts each after one untimed
// start of both (the app's first one also makes the host's identity). Measured once for both
// benchmarks.
const StartTimes& startTimes() {
  static const StartTimes measured = [] {
    qx::testing::ScratchDir appHome("qx-bench-app");
    qx::testing::ScratchDir bareHome("qx-bench-bare");
    const auto hostApp = desktopProcess(
        {QX_HOST_APP_BINARY, "--data", (appHome.path() / "data").string(), "--loopback-only", "--no-advertise"},
        appHome.path());
    const auto bareTray = desktopProcess({QX_TRAY_BARE_BINARY}, bareHome.path());
    qx::testing::FakeTrayWatcher watcher(sessionBus().address());
    const auto start = [&](const qx::testing::ProcessOptions& options) -> std::optional<double> {
      const std::size_t before = watcher.registrations().size();
      const auto forked = Steady::now();
      auto child = qx::testing::ChildProcess::spawn(options);
      if (!qx::testing::waitFor([&] { return watcher.registrations().size() > before; }, 20s)) return std::nullopt;
      const auto at = watcher.registrations().back().at;
      child.stop(10s);
      return std::chrono::duration<double>(at - forked).count();
    };
    std::vector<double> appTimes, bareTimes;
    for (int i = 0; i <= 10; ++i) {
      const auto a = start(hostApp);
      const auto b = start(bareTray);
      if (!a || !b) return StartTimes{};
      if (i == 0) continue;
      appTimes.push_back(*a);
      bareTimes.push_back(*b);
    }
    const auto median = [](std::vector<double> times) {
      std::ranges::sort(times);
      return (times[4] + times[5]) / 2;
    };
    return StartTimes{median(appTimes), median(bareTimes), true};
  }();
  return measured;
}

void reportStart(benchmark::State& state, double StartTimes::*which) {
  const auto& times = startTimes();
  if (!times.ok) {
    state.SkipWithError("a tray item did not register");
    return;
  }
  for (auto _ : state) state.SetIterationTime(times.*which);
  state.counters["median_us"] = times.*which * 1e6;
}

void BM_AppStartTray(benchmark::State& state) { reportStart(state, &StartTimes::app); }
BENCHMARK(BM_AppStartTray)->Iterations(1)->UseManualTime();

void BM_BareTrayStart(benchmark::State& state) { reportStart(state, &StartTimes::bare); }
BENCHMARK(BM_BareTrayStart)->Iterations(1)->UseManualTime();

}  // namespace
