// qx-host: the headless host. Serves the practice screen with input only logged (test mode), or
// with --screen x11 the real X11 screen. Standard output carries JSON lines only; what a person
// reads (port, pairing code and link, device events) goes to standard error.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/media/CaptureSource.hpp"
#include "kit/outside/AwayHost.hpp"
#include "kit/outside/SystemPortMapper.hpp"
#include "kit/media/SyntheticScreen.hpp"
#include "kit/media/X11Poster.hpp"
#include "kit/protocol/JsonLine.hpp"
#include "kit/protocol/LogSink.hpp"
#include "kit/protocol/State.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/security/Json.hpp"
#include "kit/security/PairedDeviceStore.hpp"
#include "kit/service/HostService.hpp"
#include "kit/service/KeepAwake.hpp"
#include "kit/service/KillSwitch.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/http/TlsContext.hpp"
#include "platform/keychain/PrivateFile.hpp"
#include "platform/settings/BuildSettings.hpp"
#include "platform/settings/DataFolder.hpp"
#include "platform/settings/MachineName.hpp"
#include "platform/settings/SettingsStore.hpp"

namespace {

using namespace std::chrono_literals;

// Sets up one host process and runs it until a signal or a fatal failure. main reads the
// arguments, locks the data folder, loads the identity and builds screen source and input sink
// before it starts the service. From then on a loop on the main thread takes one service event per
// round and turns it into messages, questions or calls back to the service. Typed lines and
// signals arrive through detached threads and capture failures through an atomic; the loop picks
// them up between events. A setup failure exits with 1, wrong arguments with 2.
std::mutex outputMutex;

// Kept under the same lock as the messages on standard error.
void writeOut(const std::string& line) {
  // Lines come from the service, the input log and the keep-awake part, so the lock keeps two of
  // them from mixing.
  std::lock_guard lock(outputMutex);
  qx::writeStdoutLine(line);
}

void say(const std::string& text) {
  // Takes the same lock as writeOut, so neither function may be called while outputMutex is held:
  // the mutex is not recursive.
  std::lock_guard lock(outputMutex);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

// ask puts the question on the terminal, yes accepts at once, no refuses at once. Without a
// terminal, ask refuses too, as nobody can answer.
enum class Approve { ask, yes, no };

struct Options {
  bool x11 = false;
  // The port in use is printed from the Ready event, not from this field.
  std::uint16_t port = 0;
  bool loopbackOnly = false;
  bool advertise = true;
  bool askFirst = false;
  // When set, identity and device list are kept as files in this folder, even in a build that uses
  // the keyring.
  std::optional<std::filesystem::path> data;
  std::optional<std::string> name;
  bool pair = false;
  Approve approve = Approve::ask;
  bool keepAwake = true;
  // Reach from outside.
  bool outside = false;
  // Falls back to the build's own address. With --outside one of the two must be there, or main
  // ends with 2.
  std::optional<std::string> rendezvous;
  std::optional<std::string> stun;
  std::optional<std::filesystem::path> rendezvousCA;
  bool portMap = false;
  // Seconds. Left unset, the default in AwayHost::Options stays.
  std::optional<double> rendezvousPing;
};

// Also serves --help, with an empty problem: the text goes to standard error and the exit code is
// 2 there as well. Being noreturn, it lets parse go on without a return after each call.
[[noreturn]] void usage(const std::string& problem) {
  if (!problem.empty()) say("qx-host: " + problem);
  say("usage: qx-host [--screen synthetic|x11] [--port N] [--loopback-only] [--no-advertise] [--ask-first]\n"
      "               [--data DIR] [--name TEXT] [--pair] [--approve ask|yes|no] [--no-keep-awake]\n"
      "               [--outside [--rendezvous URL] [--stun HOST:PORT] [--rendezvous-ca PEM] [--port-map]\n"
      "                          [--rendezvous-ping SECONDS]]");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the value, so the loop's own ++i then steps past it. The next argument is
    // taken whatever it looks like: "--name --pair" names the host "--pair".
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
      // end == v.c_str() catches text without a number, such as "" or "abc"; *end != 0 catches a
      // tail, as in "80x". The range is checked on the long, before the cast: 65536 cast to 16
      // bits would become 0.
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
    } else if (a == "--outside") {
      o.outside = true;
    } else if (a == "--rendezvous") {
      o.rendezvous = value();
    } else if (a == "--stun") {
      o.stun = value();
    } else if (a == "--rendezvous-ca") {
      o.rendezvousCA = std::filesystem::path(value());
    } else if (a == "--port-map") {
      o.portMap = true;
    } else if (a == "--rendezvous-ping") {
      const std::string v = value();
      char* end = nullptr;
      const double seconds = std::strtod(v.c_str(), &end);
      // Written as !(seconds > 0) so that "nan" is refused too, since every comparison with NaN is
      // false. "inf" fails the upper bound of 86400.
      if (end == v.c_str() || *end != 0 || !(seconds > 0) || seconds > 86400) usage("--rendezvous-ping takes seconds");
      o.rendezvousPing = seconds;
    } else if (a == "--help" || a == "-h") {
      usage("");
    } else {
      usage("unknown argument " + a);
    }
  }
  return o;
}

// The host's id from its identity, loaded or made once; the error is one line with the path (or
// keyring item) and the reason. A stored key of the wrong size is left as it is.
std::expected<qx::HostIdentity, std::string> loadIdentity(bool keychain, const std::filesystem::path& folder) {
  // Only used in the error texts: the keyring item or the full path of the key file.
  const std::string where = keychain ? "in the keyring (host-signing-key)" : (folder / "host.key").string();
  auto identity = keychain ? qx::HostIdentity::forAccount("host-signing-key") : qx::HostIdentity::forFile(folder / "host.key");
  if (identity) return *identity;
  // The error is a variant, and each kind gets its own sentence. The lambda names std::string as
  // its return type because all branches must return the same type to visit.
  return std::unexpected(std::visit(
      [&](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, qx::HostIdentity::InvalidKey>) {
          return "the host identity " + where + " has the wrong size (a key is 32 bytes); it is left as it is";
        } else if constexpr (std::is_same_v<T, qx::FileError>) {
          // An error number of 0 means there is no system reason to print, so a plain word takes
          // its place.
          const std::string reason = e.error != 0 ? std::strerror(e.error) : "unreadable";
          if (e.kind == qx::FileError::Kind::readFailed) return "cannot read the host identity " + where + ": " + reason;
          return "cannot write the host identity " + where + ": " + reason;
        } else {
          return "cannot use the host identity " + where + ": keyring error " + std::to_string(e.status);
        }
      },
      identity.error()));
}

// Lines typed on the terminal, read by one thread so that the main loop never waits on them.
class TerminalLines {
 public:
  void start() {
    // The thread is detached and keeps using this object, so the object must live until the
    // process ends. In main it does: once it exists, main leaves only through _exit.
    std::thread([this] {
      std::string line;
      while (std::getline(std::cin, line)) {
        // The lock is taken per line, after getline has returned. Held during getline, it would
        // make next() and the main loop wait for the keyboard.
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      // Set after the last line has been stored, so a reader that sees ended_ also finds every
      // line in the queue.
      std::lock_guard lock(mutex_);
      ended_ = true;
    }).detach();
  }
  // Returns at once, with nothing when no line waits; lines come out in the order typed.
  std::optional<std::string> next() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  // True once standard input has ended and every line has been taken.
  bool ended() {
    std::lock_guard lock(mutex_);
    // Both conditions are needed: with "y" typed just before the end of input, ended_ is already
    // true while the answer still waits in the queue.
    return ended_ && lines_.empty();
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

// A y/N question waiting for its line on the terminal.
struct Question {
  // Shown with " [y/N]" behind it, and shown again after a word that is no answer.
  std::string prompt;
  // Called once, on the main thread, with true to allow. It must own what it needs from the event,
  // since the event is gone by the time a person answers.
  std::function<void(bool)> answer;
};

// A typed line without surrounding blanks, in lower case.
std::string typedWord(const std::string& line) {
  // No newline in the set, as getline has removed it. " Yes\r" becomes "yes", and a line of blanks
  // only becomes "".
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const auto last = line.find_last_not_of(" \t\r");
  std::string word = line.substr(first, last - first + 1);
  // tolower takes an int that must fit an unsigned char, so bytes above 127 are converted first.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

// The answer a typed word gives to a y/N question; nothing for a word that is no answer.
std::optional<bool> answerOf(const std::string& word) {
  if (word == "y" || word == "yes") return true;
  // The empty word counts as no, which matches the capital N in the prompt.
  if (word.empty() || word == "n" || word == "no") return false;
  return std::nullopt;
}

// The reason of a failure line ({"t":"error",...,"error":TEXT}); nothing for other lines.
std::optional<std::string> errorText(const std::string& line) {
  const auto doc = qx::json::parse(qx::ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  // A missing "t" gives the null default, which differs from "error", so such a line is passed
  // over without an exception.
  if (!doc || !doc->is_object() || doc->value("t", nlohmann::json()) != "error") return std::nullopt;
  const auto error = doc->find("error");
  if (error == doc->end() || !error->is_string()) return std::nullopt;
  return error->get<std::string>();
}

void showCode(const qx::PairingCode& code) {
  // Tests find these lines by their prefixes and blank them out by the same prefixes, so a new
  // wording must be changed there too.
  say("Pairing code: " + code.code());
  say("Pairing link: " + code.url());
}

// Counts SIGINT and SIGTERM. The signal thread adds to it and the main loop ends once it is no
// longer 0.
std::atomic<int> signals{0};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

  // Signals are taken by one thread; the first stops cleanly, a second ends at once.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before any thread is started: threads inherit the mask, and one without it could
  // receive the signal and end the process by the default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a closed pipe then returns an error instead of ending the host.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread([set] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      // fetch_add returns the count before adding: 0 for the first signal, which leaves the stop
      // to the main loop, and 1 for the second, which exits here without any cleanup.
      if (signals.fetch_add(1) >= 1) ::_exit(130);
    }
  }).detach();

  const auto& build = qx::settings::BuildSettings::compiled();
  const bool ownFolder = options.data.has_value();
  const std::filesystem::path folder = options.data.value_or(qx::settings::dataFolder());
  // Comes before the lock, whose file lies in this folder: a refused folder gets nothing written
  // into it.
  if (auto prepared = qx::settings::prepareDataFolder(folder); !prepared) {
    say("qx-host: " + prepared.error());
    return 1;
  }

  // One instance per data folder.
  auto lock = qx::settings::InstanceLock::acquire(folder);
  if (!lock) {
    say("qx-host: " + lock.error().message);
    return 1;
  }

  // A settings file that does not parse is left alone; say so once.
  {
    // Opened only to report a problem; the host goes on either way.
    auto settings = qx::settings::SettingsStore::openStandard();
    const auto problem = settings ? settings->problem() : std::optional(settings.error());
    if (problem) say("qx-host: " + problem->description + "; its settings are ignored and it is left as it is");
  }

  const bool keychain = !ownFolder && build.useKeychain();
  if (!keychain) {
    // Holding the lock, no other writer of these files runs: what a killed one left goes.
    qx::keychain::removeStaleTemporaries(folder / "devices.json");
    qx::keychain::removeStaleTemporaries(folder / "host.key");
  }
  auto store = std::make_shared<qx::PairedDeviceStore>(keychain ? qx::PairedDeviceStore::forAccount("devices")
                                                                : qx::PairedDeviceStore::forFile(folder / "devices.json"));
  // No serving without an identity: grants carry the host id.
  const auto hostIdentity = loadIdentity(keychain, folder);
  if (!hostIdentity) {
    say("qx-host: " + hostIdentity.error());
    return 1;
  }
  const qx::Bytes hostID(hostIdentity->hostID().begin(), hostIdentity->hostID().end());

  // Reach from outside: the rendezvous service's address is needed; the STUN server is not.
  std::optional<qx::http::Url> rendezvousUrl;
  // The command line wins over the build's server. The value is used only with --outside.
  std::optional<std::string> stunServer = options.stun ? options.stun : build.stunServer();
  if (options.outside) {
    if (options.rendezvous) {
      rendezvousUrl = qx::http::Url::parse(*options.rendezvous);
      if (!rendezvousUrl) usage("--rendezvous takes a URL");
    } else {
      rendezvousUrl = build.rendezvousUrl();
    }
    if (!rendezvousUrl) {
      say("qx-host: --outside needs a rendezvous service: give --rendezvous URL");
      return 2;
    }
    if (options.rendezvousCA) {
      std::ifstream in(*options.rendezvousCA);
      const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The iterators read the buffer and leave the stream's flags alone, so this tells whether
      // the file could be opened. A file that opens but holds no certificate is caught by the next
      // line.
      if (!in.good() && !in.eof()) usage("--rendezvous-ca cannot be read");
      if (!qx::http::TlsContext::addProcessAnchor(pem)) usage("--rendezvous-ca holds no certificate");
    }
  }

  auto clock = qx::SteadyClock::shared();
  std::shared_ptr<qx::InputSink> sink;
  std::shared_ptr<qx::ScreenSource> source;
  // -1 until capture reports, then 1 while it has failed; handed to the service as a state bit.
  std::atomic<int> captureFailed{-1};
  if (options.x11) {
    const char* display = std::getenv("DISPLAY");
    auto capture = std::make_shared<qx::CaptureSource>();
    capture->setOnFailure([&captureFailed](bool failed) { captureFailed = failed ? 1 : 0; });
    source = capture;
    // An unset DISPLAY is passed as an empty string, since a null pointer cannot become one.
    // Without input the host does not start, even if capture would work.
    auto x11 = qx::makeX11EventSink(display != nullptr ? display : "");
    if (!x11) {
      say("qx-host: cannot reach the X display for input");
      return 1;
    }
    sink = *x11;
  }
  // Without --screen x11 both are still null here and get the practice versions. The input log
  // goes through writeOut, so it shares the lock with the other lines.
  if (!sink) sink = std::make_shared<qx::LogSink>(false, [clock] { return clock->now(); }, writeOut);
  if (!source) source = std::make_shared<qx::SyntheticScreen>(1280, 800, 60);

  std::mutex lastErrorMutex;
  // The Failed event carries only the kind of failure. The text comes from the error line written
  // through writeLine and is kept here for the message on standard error.
  std::string lastError;
  qx::HostService::Config config;
  config.macID = store->macID();
  // First --name, then the machine's name, then a fixed name.
  config.name = options.name ? *options.name : qx::settings::machineName().value_or("QX Host");
  config.store = store;
  config.sink = sink;
  config.port = options.port;
  config.advertise = options.advertise;
  config.loopbackOnly = options.loopbackOnly;
  config.autoApprove = options.approve == Approve::yes;
  // Captures by reference, so lastError and its mutex must outlive the service. The line is
  // written out whether or not it is an error.
  config.writeLine = [&](const std::string& line) {
    if (auto reason = errorText(line)) {
      std::lock_guard l(lastErrorMutex);
      lastError = std::move(*reason);
    }
    writeOut(line);
  };
  config.hostID = hostID;
  auto service = qx::HostService::create(std::move(config));
  service->setSource(source);
  service->setAskFirst(options.askFirst);

  std::shared_ptr<qx::AwayHost> away;
  if (options.outside) {
    service->setAccess(qx::HostService::Access::outside);
    std::optional<qx::PeerAddress> bind;
    // Port 0 leaves the choice of port to the system.
    if (options.loopbackOnly) bind = qx::PeerAddress::parse("127.0.0.1:0");
    const qx::AwayConfig awayConfig(*rendezvousUrl, stunServer, bind, options.loopbackOnly, false, {}, std::nullopt);
    std::shared_ptr<qx::PortMapper> mapper;
    if (options.portMap) mapper = std::make_shared<qx::SystemPortMapper>();
    qx::AwayHost::Options awayOptions;
    if (options.rendezvousPing) awayOptions.pingInterval = *options.rendezvousPing;
    away = qx::AwayHost::make(service, *hostIdentity, awayConfig, mapper, awayOptions);
    away->setOnState([](qx::AwayHost::State state) { say("outside: " + std::string(qx::AwayHost::name(state))); });
  }

  qx::KeepAwake keepAwake(!options.x11, writeOut);
  const bool wantAwake = options.keepAwake;
  auto evaluateAwake = [&] {
    // All three must hold: not switched off by option, access not off, and external power. Called
    // again, it also lets go when one of them no longer holds.
    keepAwake.setHeld(wantAwake && service->access() != qx::HostService::Access::off &&
                      qx::KeepAwake::onExternalPower());
  };
  evaluateAwake();
  auto lastAwakeCheck = std::chrono::steady_clock::now();

  // Versions check in the background; its answer is taken up by the loop below.
  std::future<bool> outOfDate;
  if (build.versionsUrl()) {
    outOfDate = qx::KillSwitch::check(build.versionsUrl()->text(), "qx.versions", build.version(), "linux");
  }

  // On a terminal, a typed line answers the pending question (y or yes: yes; n, no or an empty
  // line: no; anything else asks again); with no question waiting, 'p' and Enter opens a new
  // pairing window.
  const bool terminal = ::isatty(STDIN_FILENO) != 0;
  // Started only on a terminal; piped input is never read, and ended() then stays false.
  TerminalLines typed;
  if (terminal) typed.start();
  std::deque<Question> questions;
  // True while the front question is on the screen. Every way of using up a prompt sets it back,
  // so that the question, or the next one, is printed once and not in every round.
  bool prompted = false;
  bool pairAgain = false;
  // Either answers at once or queues. Questions are asked one at a time, in the order of their
  // events, while the loop goes on serving other devices.
  auto decide = [&](Question question) {
    if (options.approve == Approve::yes) {
      question.answer(true);
    } else if (options.approve == Approve::ask && terminal && !typed.ended()) {
      questions.push_back(std::move(question));
    } else {
      question.answer(false);
    }
  };
  auto takeLines = [&] {
    while (auto line = typed.next()) {
      const std::string word = typedWord(*line);
      if (!questions.empty()) {
        const std::optional<bool> yes = answerOf(word);
        prompted = false;
        // A stray word leaves the question in the queue, and the prompt is printed again below.
        // Several stray lines taken in one round bring only one new prompt.
        if (!yes) continue;
        // Taken out of the queue before its answer runs, so it cannot be answered twice.
        Question question = std::move(questions.front());
        questions.pop_front();
        question.answer(*yes);
      } else if (word == "p") {
        pairAgain = true;
      }
    }
    if (typed.ended()) {
      // No more answers can come, so what still waits is refused instead of being left open.
      while (!questions.empty()) {
        Question question = std::move(questions.front());
        questions.pop_front();
        question.answer(false);
      }
    }
    if (!questions.empty() && !prompted) {
      say(questions.front().prompt + " [y/N]");
      prompted = true;
    }
  };
  // The value last handed to the service. Both start at -1, so no state is set before capture
  // reports.
  int appliedCapture = -1;

  // A loopback-only host is reached on loopback; otherwise the primary address goes in the code.
  const std::optional<std::string> pairingAddress =
      options.loopbackOnly ? std::optional<std::string>("127.0.0.1") : std::nullopt;
  service->start();
  bool ready = false;
  int exitCode = 0;
  while (signals.load() == 0) {
    if (terminal) takeLines();
    // exchange clears the flag as it reads it, so one "p" opens one window, however many rounds
    // follow.
    if (std::exchange(pairAgain, false)) showCode(service->openPairing(pairingAddress));
    if (const int failed = captureFailed.load(); failed != appliedCapture) {
      appliedCapture = failed;
      service->setState(failed == 1 ? qx::MacState::captureFailed : qx::MacState{});
    }
    // The wait of 0 s only looks and never blocks. get() leaves the future invalid, so valid() is
    // false afterwards and the message appears at most once.
    if (outOfDate.valid() && outOfDate.wait_for(0s) == std::future_status::ready && outOfDate.get()) {
      say("This version is out of date. Please update.");
    }
    // Only the real screen looks again, once a minute, for example after the power cable was
    // pulled. The practice screen keeps the answer from the start.
    if (options.x11 && std::chrono::steady_clock::now() - lastAwakeCheck >= 60s) {
      evaluateAwake();
      lastAwakeCheck = std::chrono::steady_clock::now();
    }
    // The wait bounds how late the loop notices signals, typed lines and capture changes: about
    // 100 ms when no event comes.
    auto event = service->events().nextFor(100ms);
    if (!event) continue;
    if (const auto* e = std::get_if<qx::HostService::Ready>(&*event)) {
      ready = true;
      say("Listening on port " + std::to_string(e->port));
      // Reach from outside starts only after the service listens, and the pairing code is shown
      // only then too.
      if (away) away->start();
      if (options.pair) showCode(service->openPairing(pairingAddress));
    } else if (const auto* e = std::get_if<qx::HostService::Failed>(&*event)) {
      // Before Ready this is fatal, as the host never served. After it, the same failure only
      // prints "Listening stopped" below and the loop goes on.
      if (e->failure == qx::HostService::Failure::listen && !ready) {
        std::lock_guard l(lastErrorMutex);
        std::string reason = lastError;
        // Drops the 15 characters of the prefix, which would otherwise appear twice in the
        // message.
        if (reason.rfind("cannot listen: ", 0) == 0) reason.erase(0, 15);
        say("qx-host: cannot listen: " + reason);
        exitCode = 1;
        break;
      }
      if (e->failure == qx::HostService::Failure::identity) {
        say("qx-host: the host has no identity");
        exitCode = 1;
        break;
      }
      if (e->failure == qx::HostService::Failure::loadDevices) say("Allowed devices cannot be read");
      if (e->failure == qx::HostService::Failure::saveDevices) say("Allowed devices cannot be saved");
      if (e->failure == qx::HostService::Failure::listen) say("Listening stopped");
    } else if (const auto* e = std::get_if<qx::HostService::PairingRequest>(&*event)) {
      // Copied, because the answer may be given many rounds after this event is gone.
      const std::uint32_t id = e->id;
      const std::string name = e->name;
      decide({"Pair with \"" + name + "\"?", [&service, id, name](bool allow) {
                service->answerPairing(id, allow);
                if (!allow) say("Pairing with \"" + name + "\" refused");
              }});
    } else if (const auto* e = std::get_if<qx::HostService::Paired>(&*event)) {
      say("Paired with " + e->device.name);
    } else if (const auto* e = std::get_if<qx::HostService::ConnectRequest>(&*event)) {
      const std::string id = e->device.id;
      const std::string name = e->device.name;
      decide({"Let \"" + name + "\" connect?", [&service, id, name](bool allow) {
                service->approve(id, allow);
                if (!allow) say("Connection of \"" + name + "\" refused");
              }});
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
    } else if (const auto* e = std::get_if<qx::HostService::PairingFailed>(&*event)) {
      say("Pairing with \"" + e->name + "\" not completed: " + e->reason);
    } else if (const auto* e = std::get_if<qx::HostService::PairingPaused>(&*event)) {
      say("Pairing paused after 5 wrong codes; the code is taken again in " +
          std::to_string(static_cast<int>(std::ceil(e->secondsLeft))) + " s");
    }
  }

  // Stopped before the service it was made with.
  if (away) {
    away->stop();
    away.reset();
  }
  if (exitCode == 0) {
    // Only a normal end says goodbye with a reason; after a fatal failure this step and the pause
    // are skipped.
    service->stop(qx::ByeReason::endedByHost);
    (void)service->port();
    std::this_thread::sleep_for(150ms);
  }
  service.reset();
  // _exit: an unfinished versions check is not waited for.
  std::fflush(stdout);
  ::_exit(exitCode);
}
