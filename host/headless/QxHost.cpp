// qx-host: the headless host. Serves the practice screen with input only logged (test mode), or
// with --screen x11 the real X11 screen. Standard output carries JSON lines only; what a person
// reads (port, pairing code and link, device events) goes to standard error.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/media/CaptureSource.hpp"
#include "kit/media/SyntheticScreen.hpp"
#include "kit/media/X11Poster.hpp"
#include "kit/protocol/JsonLine.hpp"
#include "kit/protocol/LogSink.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/security/PairedDeviceStore.hpp"
#include "kit/service/HostService.hpp"
#include "kit/service/KeepAwake.hpp"
#include "kit/service/KillSwitch.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/keychain/PrivateFile.hpp"
#include "platform/settings/BuildSettings.hpp"

namespace {

using namespace std::chrono_literals;

std::mutex outputMutex;

// Kept under the same lock as the messages on standard error.
void writeOut(const std::string& line) {
  std::lock_guard lock(outputMutex);
  qx::writeStdoutLine(line);
}

void say(const std::string& text) {
  std::lock_guard lock(outputMutex);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

enum class Approve { ask, yes, no };

struct Options {
  bool x11 = false;
  std::uint16_t port = 0;
  bool loopbackOnly = false;
  bool advertise = true;
  bool askFirst = false;
  std::optional<std::filesystem::path> data;
  std::optional<std::string> name;
  bool pair = false;
  Approve approve = Approve::ask;
  bool keepAwake = true;
};

[[noreturn]] void usage(const std::string& problem) {
  if (!problem.empty()) say("qx-host: " + problem);
  say("usage: qx-host [--screen synthetic|x11] [--port N] [--loopback-only] [--no-advertise] [--ask-first]\n"
      "               [--data DIR] [--name TEXT] [--pair] [--approve ask|yes|no] [--no-keep-awake]");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--screen") {
      const std::string v = value();
      if (v == "x11") {
        o.x11 = true;
      } else if (v != "synthetic") {
        usage("--screen takes synthetic or x11");
      }
    } else if (a == "--port") {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (end == v.c_str() || *end != 0 || n < 0 || n > 65535) usage("--port takes 0 to 65535");
      o.port = static_cast<std::uint16_t>(n);
    } else if (a == "--loopback-only") {
      o.loopbackOnly = true;
    } else if (a == "--no-advertise") {
      o.advertise = false;
    } else if (a == "--ask-first") {
      o.askFirst = true;
    } else if (a == "--data") {
      o.data = std::filesystem::path(value());
    } else if (a == "--name") {
      o.name = value();
    } else if (a == "--pair") {
      o.pair = true;
    } else if (a == "--approve") {
      const std::string v = value();
      if (v == "ask") {
        o.approve = Approve::ask;
      } else if (v == "yes") {
        o.approve = Approve::yes;
      } else if (v == "no") {
        o.approve = Approve::no;
      } else {
        usage("--approve takes ask, yes or no");
      }
    } else if (a == "--no-keep-awake") {
      o.keepAwake = false;
    } else if (a == "--help" || a == "-h") {
      usage("");
    } else {
      usage("unknown argument " + a);
    }
  }
  return o;
}

std::string defaultName() {
  std::ifstream info("/etc/machine-info");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    std::string v = line.substr(16);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != 0) return host;
  return "QX Host";
}

std::filesystem::path defaultDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "QX Host";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "share" / "QX Host";
}

// A y/N question on the terminal; no when standard input is not one.
bool askUser(const std::string& question) {
  if (!::isatty(STDIN_FILENO)) return false;
  say(question + " [y/N]");
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void showCode(const qx::PairingCode& code) {
  say("Pairing code: " + code.code());
  say("Pairing link: " + code.url());
}

std::atomic<int> signals{0};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  // Signals are taken by one thread; the first stops cleanly, a second ends at once.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([set] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (signals.fetch_add(1) >= 1) ::_exit(130);
    }
  }).detach();

  const auto& build = qx::settings::BuildSettings::compiled();
  const bool ownFolder = options.data.has_value();
  const std::filesystem::path folder = options.data.value_or(defaultDataFolder());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);

  // One instance per data folder.
  const std::string lockPath = (folder / "host.lock").string();
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    say("qx-host: another host already uses " + folder.string());
    return 1;
  }

  const bool keychain = !ownFolder && build.useKeychain();
  if (!keychain) {
    // Holding the lock, no other writer of these files runs: what a killed one left goes.
    qx::keychain::removeStaleTemporaries(folder / "devices.json");
    qx::keychain::removeStaleTemporaries(folder / "host.key");
  }
  auto store = std::make_shared<qx::PairedDeviceStore>(keychain ? qx::PairedDeviceStore::forAccount("devices")
                                                                : qx::PairedDeviceStore::forFile(folder / "devices.json"));
  std::optional<qx::Bytes> hostID;
  {
    auto identity = keychain ? qx::HostIdentity::forAccount("host-signing-key")
                             : qx::HostIdentity::forFile(folder / "host.key");
    if (identity) hostID = qx::Bytes(identity->hostID().begin(), identity->hostID().end());
  }

  auto clock = qx::SteadyClock::shared();
  std::shared_ptr<qx::InputSink> sink;
  std::shared_ptr<qx::ScreenSource> source;
  if (options.x11) {
    const char* display = std::getenv("DISPLAY");
    source = std::make_shared<qx::CaptureSource>();
    auto x11 = qx::makeX11EventSink(display != nullptr ? display : "");
    if (!x11) {
      say("qx-host: cannot reach the X display for input");
      return 1;
    }
    sink = *x11;
  }
  if (!sink) sink = std::make_shared<qx::LogSink>(false, [clock] { return clock->now(); }, writeOut);
  if (!source) source = std::make_shared<qx::SyntheticScreen>(1280, 800, 60);

  std::mutex lastErrorMutex;
  std::string lastError;
  qx::HostService::Config config;
  config.macID = store->macID();
  config.name = options.name.value_or(defaultName());
  config.store = store;
  config.sink = sink;
  config.port = options.port;
  config.advertise = options.advertise;
  config.loopbackOnly = options.loopbackOnly;
  config.autoApprove = options.approve == Approve::yes;
  config.writeLine = [&](const std::string& line) {
    {
      std::lock_guard l(lastErrorMutex);
      lastError = line;
    }
    writeOut(line);
  };
  auto service = qx::HostService::create(std::move(config));
  service->setHostID(hostID);
  service->setSource(source);
  service->setAskFirst(options.askFirst);

  qx::KeepAwake keepAwake(!options.x11, writeOut);
  const bool wantAwake = options.keepAwake;
  auto evaluateAwake = [&] {
    keepAwake.setHeld(wantAwake && service->access() != qx::HostService::Access::off &&
                      qx::KeepAwake::onExternalPower());
  };
  evaluateAwake();
  auto lastAwakeCheck = std::chrono::steady_clock::now();

  // Versions check on a worker.
  std::atomic<bool> outOfDate{false};
  std::thread versions;
  if (build.versionsUrl()) {
    const std::string url = build.versionsUrl()->text();
    const std::string version = build.version();
    versions = std::thread([url, version, &outOfDate] {
      auto file = qx::KillSwitch::fetch(url, "qx.versions");
      if (qx::KillSwitch::isOutOfDate(file, "linux", version)) {
        outOfDate = true;
        say("This version is out of date. Please update.");
      }
    });
  }

  // 'p' and Enter on a terminal opens a new pairing window.
  std::atomic<bool> pairAgain{false};
  if (::isatty(STDIN_FILENO) && options.approve != Approve::ask) {
    std::thread([&pairAgain] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line == "p" || line == "P") pairAgain = true;
      }
    }).detach();
  }

  // A loopback-only host is reached on loopback; otherwise the primary address goes in the code.
  const std::optional<std::string> pairingAddress =
      options.loopbackOnly ? std::optional<std::string>("127.0.0.1") : std::nullopt;
  service->start();
  bool ready = false;
  int exitCode = 0;
  while (signals.load() == 0) {
    if (pairAgain.exchange(false)) showCode(service->openPairing(pairingAddress));
    if (options.x11 && std::chrono::steady_clock::now() - lastAwakeCheck >= 60s) {
      evaluateAwake();
      lastAwakeCheck = std::chrono::steady_clock::now();
    }
    auto event = service->events().nextFor(100ms);
    if (!event) continue;
    if (const auto* e = std::get_if<qx::HostService::Ready>(&*event)) {
      ready = true;
      say("Listening on port " + std::to_string(e->port));
      if (options.pair) showCode(service->openPairing(pairingAddress));
    } else if (const auto* e = std::get_if<qx::HostService::Failed>(&*event)) {
      if (e->failure == qx::HostService::Failure::listen && !ready) {
        std::lock_guard l(lastErrorMutex);
        say("qx-host: cannot listen: " + lastError);
        exitCode = 1;
        break;
      }
      if (e->failure == qx::HostService::Failure::loadDevices) say("Allowed devices cannot be read");
      if (e->failure == qx::HostService::Failure::saveDevices) say("Allowed devices cannot be saved");
      if (e->failure == qx::HostService::Failure::listen) say("Listening stopped");
    } else if (const auto* e = std::get_if<qx::HostService::PairingRequest>(&*event)) {
      const bool allow = options.approve == Approve::yes ||
                         (options.approve == Approve::ask && askUser("Pair with \"" + e->name + "\"?"));
      service->answerPairing(e->id, allow);
    } else if (const auto* e = std::get_if<qx::HostService::Paired>(&*event)) {
      say("Paired with " + e->device.name);
    } else if (const auto* e = std::get_if<qx::HostService::ConnectRequest>(&*event)) {
      const bool allow = options.approve == Approve::yes ||
                         (options.approve == Approve::ask && askUser("Let \"" + e->device.name + "\" connect?"));
      service->approve(e->device.id, allow);
    } else if (const auto* e = std::get_if<qx::HostService::Connected>(&*event)) {
      say("Connected: " + e->device.name);
      keepAwake.wakeDisplay();
    } else if (const auto* e = std::get_if<qx::HostService::LinkLost>(&*event)) {
      say("Link lost: " + e->device.name);
    } else if (const auto* e = std::get_if<qx::HostService::Resumed>(&*event)) {
      say("Resumed: " + e->device.name);
    } else if (const auto* e = std::get_if<qx::HostService::Disconnected>(&*event)) {
      say("Disconnected: " + e->device.name);
    } else if (std::holds_alternative<qx::HostService::PairingClosed>(*event)) {
      say("Pairing window closed");
    }
  }

  if (exitCode == 0) {
    service->stop(qx::ByeReason::endedByHost);
    (void)service->port();
    std::this_thread::sleep_for(150ms);
  }
  service.reset();
  if (versions.joinable()) versions.detach();
  (void)outOfDate;
  std::fflush(stdout);
  ::_exit(exitCode);
}
