// qx-host-app: the host as a tray program. One instance per data folder; a second launch shows
// the running one's panel. Standard output carries JSON lines only; diagnostics go to standard
// error, one line each.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include <QApplication>
#include <QDBusConnection>
#include <QStyleHints>

#include "host/app/AppOptions.hpp"
#include "host/app/HostApp.hpp"
#include "host/core/HostFactory.hpp"
#include "host/core/KitAway.hpp"
#include "host/core/KitVersionCheck.hpp"
#include "host/core/StoreDefaults.hpp"
#include "host/core/SystemWallClock.hpp"
#include "host/platform/DesktopUrlOpener.hpp"
#include "host/platform/DpmsReader.hpp"
#include "host/platform/PolkitOwnerCheck.hpp"
#include "host/platform/QtMainLoop.hpp"
#include "host/platform/QtPasteboard.hpp"
#include "host/platform/SessionLockReader.hpp"
#include "host/platform/ShowRequest.hpp"
#include "host/platform/SignalQuit.hpp"
#include "host/platform/TrayIcon.hpp"
#include "host/platform/X11Permissions.hpp"
#include "kit/protocol/JsonLine.hpp"
#include "platform/keychain/PrivateFile.hpp"
#include "platform/settings/BuildSettings.hpp"
#include "platform/settings/DataFolder.hpp"

namespace {

void say(const std::string& line) {
  std::fprintf(stderr, "qx-host-app: %s\n", line.c_str());
  std::fflush(stderr);
}

qx::HostApp* running = nullptr;

// Qt ends the process with exit() when the X connection breaks (as at logout): the goodbyes are
// sent from here then.
void atExit() {
  if (running != nullptr) running->shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  qx::AppOptions::Error error;
  const auto options = qx::AppOptions::parse(arguments, &error);
  if (!options) {
    if (!error.message.empty()) say(error.message);
    std::fprintf(stderr, "%s\n", qx::AppOptions::usage().c_str());
    return error.message.empty() ? 0 : 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") != nullptr) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  // The environment as started, before Qt is made.
  const qx::Environment environment = qx::TestMode::processEnvironment();

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Taken from here on; acted on once the event loop runs.
  qx::SignalQuit quitOnSignal([] { QApplication::quit(); });
  const auto& build = qx::settings::BuildSettings::compiled();
  QApplication::setApplicationName(QString::fromStdString(build.hostAppName()));

  // One instance per data folder.
  const std::filesystem::path folder = options->data.value_or(qx::settings::dataFolder());
  if (auto prepared = qx::settings::prepareDataFolder(folder); !prepared) say(prepared.error());
  const std::string showPath = qx::ShowRequest::socketPath(folder);
  std::optional<qx::settings::InstanceLock> lock;
  if (auto held = qx::settings::InstanceLock::acquire(folder)) {
    lock = std::move(*held);
  } else if (held.error().kind == qx::settings::InstanceLock::Error::Kind::taken) {
    if (qx::ShowRequest::send(showPath)) return 0;
    say("Another host is already running for this data folder.");
    return 1;
  } else {
    say(held.error().message);
  }
  const bool keychain = !options->data && build.useKeychain();
  if (lock && !keychain) {
    // Holding the lock, no other writer of these files runs: what a killed one left goes.
    qx::keychain::removeStaleTemporaries(folder / "devices.json");
    qx::keychain::removeStaleTemporaries(folder / "host.key");
  }

  auto store = qx::settings::SettingsStore::openStandard();
  auto defaults = std::make_shared<qx::StoreDefaults>(
      store ? std::optional<qx::settings::SettingsStore>(std::move(*store)) : std::nullopt, say);
  if (auto problem = defaults->problemLine()) say(*problem);

  auto loop = std::make_shared<qx::QtMainLoop>();
  const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  qx::X11Permissions permissions(display);
  qx::DpmsReader dpms(display);
  qx::SessionLockReader lockReader(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
  const double doubleClick = app.styleHints()->mouseDoubleClickInterval() / 1000.0;

  qx::HostApp::Config config;
  config.options = *options;
  config.environment = environment;
  config.doubleClickInterval = doubleClick > 0 ? doubleClick : 0.5;
  config.tray = qx::TrayIcon::available();
  config.quit = [] { QApplication::quit(); };
  config.deps = qx::HostModel::Deps{
      .loop = loop,
      .clock = std::make_shared<qx::SystemWallClock>(),
      .defaults = defaults,
      .pasteboard = std::make_shared<qx::QtPasteboard>(),
      .permissions = permissions.reader(),
      .lock = qx::LockReader{.locked = [&lockReader] { return lockReader.locked(); },
                             .displayAsleep = [&dpms] { return dpms.displayAsleep(); }},
      .owner = std::make_shared<qx::PolkitOwnerCheck>(QDBusConnection::systemBus(), loop),
      .versions = std::make_shared<qx::KitVersionCheck>(loop),
      .urlOpener = std::make_shared<qx::DesktopUrlOpener>(),
      .makeAway = qx::makeKitAway(),
      .makeService = qx::makeHostFactory(qx::HostFactoryConfig{
          .defaultFolder = folder, .writeLine = qx::writeStdoutLine, .say = say, .display = display}),
      .build = &build};
  qx::HostApp host(std::move(config));
  running = &host;

  auto show = qx::ShowRequest::listen(showPath, [&host] { host.showPanel(); });
  std::atexit(atExit);
  QObject::connect(&app, &QCoreApplication::aboutToQuit, [&host] {
    host.shutdown();
    // An unfinished versions check is not waited for.
    std::fflush(stdout);
    ::_exit(0);
  });
  return app.exec();
}
