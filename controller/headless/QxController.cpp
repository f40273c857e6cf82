// qx-controller: a command-line controller on the kit's client. Finds hosts, pairs, keeps the
// paired hosts in a private file, connects, prints what happens as JSON lines on standard
// output, writes snapshots and the received stream, and sends input from the command line, a
// script or the terminal. Hints go to standard error.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <expected>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/headless/Commands.hpp"
#include "controller/headless/ControllerFiles.hpp"
#include "controller/headless/FrameRecorder.hpp"
#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/RemotePicture.hpp"
#include "kit/outside/AwayConfig.hpp"
#include "kit/protocol/JsonLine.hpp"
#include "kit/protocol/Text.hpp"
#include "platform/http/TlsContext.hpp"
#include "platform/settings/MachineName.hpp"

namespace qx::cli {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Set by the signal handler and polled by the waiting loops, which is why their waits are cut into
// slices of 5 to 50 ms.
std::atomic<bool> interrupted{false};
// Very little is allowed inside a signal handler, so this only sets the flag and leaves stopping
// to the loops.
void onSignal(int) { interrupted = true; }

// Called from the main loop, the script thread and the recorder's thread; each value goes out in
// one call.
void out(Json value) { writeStdoutLine(jsonLine(value)); }
void hint(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
// Returns exit code 2, for a command line that cannot be used; failure() returns 1, for a command
// that was understood but did not succeed.
int usage(const std::string& why) {
  hint("qx-controller: " + why);
  hint("usage: qx-controller [--store FILE] [--loopback-only] [--timeout S] COMMAND\n"
       "  find [--seconds N]\n"
       "  pair LINK | pair - | pair CODE --mac ID [--host H:P]   [--name TEXT]\n"
       "  list | forget ID\n"
       "  connect ID [--host H:P] [--seconds N | --frames N] [--stats-every S] [--snapshots DIR --every N]\n"
       "             [--record FILE] [--display ID] [--quality fluid|balanced|sharpText] [--script FILE | --interactive]\n"
       "  send ID (--text T | --click X Y | --key NAME | --clipboard T)\n"
       "connect and send reach the host from outside too with\n"
       "  --away --rendezvous URL [--stun HOST:PORT] [--rendezvous-ca PEM] [--force-relay] [--skip-home]\n"
       "  [--authorize yes|no]");
  return 2;
}
int failure(const std::string& what) {
  out({{"t", "error"}, {"error", what}});
  return 1;
}

// positional[0] is the command. A flag is stored with an empty value list, so has() is true for it
// while get() gives nothing. get() gives only the first value, so the two of --click are read from
// options directly.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;
  bool has(const std::string& k) const { return options.contains(k); }
  std::optional<std::string> get(const std::string& k) const {
    auto it = options.find(k);
    if (it == options.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }
};

// Options that take values, and how many.
int valueCount(const std::string& option) {
  static const std::map<std::string, int> counts{
      {"--store", 1},   {"--timeout", 1}, {"--seconds", 1},     {"--name", 1},    {"--mac", 1},
      {"--host", 1},    {"--frames", 1},  {"--stats-every", 1}, {"--snapshots", 1}, {"--every", 1},
      {"--record", 1},  {"--display", 1}, {"--quality", 1},     {"--script", 1},  {"--text", 1},
      {"--click", 2},   {"--key", 1},     {"--clipboard", 1},   {"--rendezvous", 1}, {"--stun", 1},
      {"--rendezvous-ca", 1}, {"--authorize", 1}};
  auto it = counts.find(option);
  // Flags and unknown options both give 0, and parseArgs tells them apart by its flag list. A new
  // option with a value belongs in this table, a new flag in that list.
  return it == counts.end() ? 0 : it->second;
}

// Options may stand before or after the command, since everything that is not an option is
// collected in order. On failure it returns nothing and puts the reason in error.
std::optional<Args> parseArgs(int argc, char** argv, std::string& error) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone - or -- is positional; pair relies on this for its - argument.
    if (arg.size() > 2 && arg.starts_with("--")) {
      static const std::vector<std::string> flags{"--loopback-only", "--interactive", "--away", "--skip-home",
                                                  "--force-relay", "--show-clipboard"};
      const int n = valueCount(arg);
      if (n == 0 && std::find(flags.begin(), flags.end(), arg) == flags.end()) {
        error = "unknown option " + arg.substr(0, 40);
        return std::nullopt;
      }
      std::vector<std::string> values;
      for (int k = 0; k < n; ++k) {
        if (i + 1 >= argc) {
          error = arg + " needs a value";
          return std::nullopt;
        }
        // The next argument is taken as it is, even when it starts with dashes: --text --hi sends
        // the text --hi.
        values.emplace_back(argv[++i]);
      }
      // A repeated option replaces the earlier one. What is stored has exactly the number of
      // values in the table, so code that has checked has() may dereference get().
      a.options[arg] = values;
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

// Reads a number that is zero or more; missing and malformed text both give nothing, so callers
// using value_or fall back to their default for either.
std::optional<double> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    std::size_t used = 0;
    double v = std::stod(*text, &used);
    // The whole text must be used: 12.5 passes, while 5s stops after one of two characters and is
    // refused. Writing the test as !(v >= 0) refuses NaN along with negative numbers.
    if (used != text->size() || !(v >= 0)) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::string statusName(const ConnectionStatus& s) {
  // Indexed by the variant's alternative, so the names must stay in the order in which
  // ConnectionStatus lists its types.
  static const char* names[] = {"connecting", "connected", "versionMismatch", "awayRefused", "searching",
                                "notFound",   "pairingRejected", "localNetworkDenied", "endedByHost"};
  return names[s.index()];
}

Json statusJson(const ConnectionStatus& s) {
  Json j{{"t", "status"}, {"status", statusName(s)}};
  if (auto* c = std::get_if<status::Connecting>(&s)) j["name"] = c->name;
  if (auto* c = std::get_if<status::Connected>(&s)) {
    j["name"] = c->name;
    j["rttMs"] = c->rttMs;
  }
  if (auto* v = std::get_if<status::VersionMismatch>(&s)) {
    if (v->hostVersion) j["hostVersion"] = *v->hostVersion;
  }
  return j;
}

Json statsJson(ControllerClient& client) {
  auto s = client.stats();
  Json j{{"t", "stats"},         {"bytesReceived", s.bytesReceived}, {"framesDecoded", s.framesDecoded},
         {"framesDropped", s.framesDropped}, {"keyframeRequests", s.keyframeRequests}, {"nacksSent", s.nacksSent},
         {"fragmentsMissing", s.fragmentsMissing}, {"queueMs", s.queueMs}, {"eventsDropped", s.eventsDropped},
         {"framesSkipped", s.framesSkipped}, {"migrations", client.migrations()}};
  // Values that may not be known yet are left out of the line instead of being written as zero.
  if (s.rttMs) j["rttMs"] = *s.rttMs;
  if (!s.decodeMs.empty()) {
    auto d = s.decodeMs;
    std::sort(d.begin(), d.end());
    // Picks samples by position in the sorted copy. With 10 samples p50 is index 5 and p95 is
    // index 950 / 100 = 9; with one sample both are index 0.
    j["decodeMs"] = {{"p50", d[d.size() / 2]}, {"p95", d[std::min(d.size() - 1, d.size() * 95 / 100)]}};
  }
  if (auto r = client.route()) j["route"] = std::string(name(*r));
  return j;
}

// What --away and its flags ask for: nothing without --away, else the outside configuration;
// the error is a usage text.
std::expected<std::optional<AwayConfig>, std::string> awayConfig(const Args& a, bool loopbackOnly) {
  const auto rendezvous = a.get("--rendezvous");
  // Without --away its companion flags are refused, so a run that was meant to go outside does not
  // quietly stay at home.
  if (!a.has("--away")) {
    for (const char* flag : {"--rendezvous", "--stun", "--rendezvous-ca", "--force-relay", "--skip-home", "--authorize"}) {
      if (a.has(flag)) return std::unexpected(std::string(flag) + " goes with --away");
    }
    return std::nullopt;
  }
  if (!rendezvous) return std::unexpected("--away needs --rendezvous URL");
  const auto url = http::Url::parse(*rendezvous);
  if (!url) return std::unexpected("--rendezvous takes a URL");
  AwayConfig::Authorize authorize;
  if (auto answer = a.get("--authorize")) {
    if (*answer != "yes" && *answer != "no") return std::unexpected("--authorize yes|no");
    const bool granted = *answer == "yes";
    // The answer is fixed on the command line, so the question is answered at once, without a
    // prompt. Without --authorize the handler stays empty.
    authorize = [granted](std::function<void(bool)> done) { done(granted); };
  }
  if (auto ca = a.get("--rendezvous-ca")) {
    std::ifstream in(*ca);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!http::TlsContext::addProcessAnchor(pem)) return std::unexpected("--rendezvous-ca: that file holds no certificate");
  }
  std::optional<PeerAddress> bind;
  // Port 0 lets the system pick a free port on the loopback address.
  if (loopbackOnly) bind = PeerAddress::parse("127.0.0.1:0");
  return AwayConfig(*url, a.get("--stun"), bind, loopbackOnly, a.has("--force-relay"), std::move(authorize), std::nullopt);
}

std::shared_ptr<ControllerClient> makeClient(bool loopbackOnly, ControllerClient::FramePayloadHandler onPayload = {}) {
  ControllerClient::Config c;
  c.loopbackOnly = loopbackOnly;
  c.onFramePayload = std::move(onPayload);
  return ControllerClient::create(std::move(c));
}

// Browses for the whole time, 3 seconds unless a valid --seconds is given, and prints once at the
// end.
int find(const Args& a, bool loopbackOnly) {
  const double seconds = number(a.get("--seconds")).value_or(3);
  auto client = makeClient(loopbackOnly);
  client->startBrowsing();
  std::vector<DiscoveredMac> last;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end && !interrupted) {
    // Each delivery replaces the whole list, so the newest one is printed. The short wait lets an
    // interrupt end the search early, and what was found until then is still printed.
    if (auto macs = client->macs().nextFor(50ms)) last = *macs;
  }
  for (const auto& m : last) {
    Json j{{"t", "host"}, {"id", m.id}, {"name", m.name}};
    if (m.version) j["version"] = *m.version;
    out(j);
  }
  return 0;
}

// Turns a link or code into a PairingCode, waits for the host's answer and stores the record. The
// paired line is printed only after the save has succeeded.
int pair(const Args& a, const ControllerFiles& files, bool loopbackOnly, double timeout) {
  if (a.positional.size() != 2) return usage("pair needs a link, a code or -");
  std::string given = a.positional[1];
  // Reading from standard input keeps the link out of the argument list. Trailing spaces and
  // carriage returns are cut so that they do not become part of it.
  if (given == "-") {
    if (!std::getline(std::cin, given)) return usage("nothing on standard input");
    while (!given.empty() && (given.back() == '\r' || given.back() == ' ')) given.pop_back();
  }
  std::optional<PairingCode> code;
  // With --mac the argument is a bare code and the id comes from the option; without it the
  // argument must be a link. --host is used only in the first case.
  if (a.has("--mac")) {
    code = PairingCode::fromCode(given, *a.get("--mac"));
    if (code && a.has("--host")) code->host = a.get("--host");
  } else {
    code = PairingCode::fromURL(given);
  }
  if (!code) return usage("that is not a pairing link or code");
  const std::string name = a.get("--name").value_or(settings::machineName().value_or("Controller"));
  auto client = makeClient(loopbackOnly);
  auto s = client->settings();
  // 0 stands for no --timeout and leaves the client's own approval time in place.
  if (timeout > 0) s.approvalTimeout = timeout;
  client->setSettings(s);
  auto result = client->pair(*code, name, [] { hint("waiting for a yes on the host"); });
  // Waits in slices rather than with get(), which would not notice an interrupt while the host's
  // user decides.
  while (result.wait_for(50ms) != std::future_status::ready) {
    if (interrupted) return failure("cancelled");
  }
  auto got = result.get();
  if (!got) return failure(std::string(qx::name(got.error())));
  // Removes a record with the same id before adding the new one, so pairing a host again leaves
  // one entry with the new data, at the end of the list.
  auto saved = files.update([&](std::vector<PairedMac>& macs) {
    std::erase_if(macs, [&](const PairedMac& m) { return m.id == got->id; });
    macs.push_back(*got);
  });
  if (!saved) return failure(saved.error());
  out({{"t", "paired"}, {"id", got->id}, {"name", got->name}});
  return 0;
}

int list(const ControllerFiles& files) {
  auto macs = files.load();
  if (!macs) return failure(macs.error());
  for (const auto& m : *macs) {
    Json j{{"t", "paired"}, {"id", m.id}, {"name", m.name}, {"pairedAt", m.pairedAt.unixSeconds()}};
    if (m.host) j["host"] = *m.host;
    if (m.hostID) j["hostID"] = *m.hostID;
    out(j);
  }
  return 0;
}

int forget(const Args& a, const ControllerFiles& files) {
  if (a.positional.size() != 2) return usage("forget needs an id");
  bool found = false;
  // The lookup happens inside the locked update, so found describes the very list that is saved. A
  // failed save is reported ahead of a missing id.
  auto saved = files.update([&](std::vector<PairedMac>& macs) {
    found = std::erase_if(macs, [&](const PairedMac& m) { return m.id == a.positional[1]; }) > 0;
  });
  if (!saved) return failure(saved.error());
  if (!found) return failure("not found");
  return 0;
}

// Shared by connect()'s loop and the script thread. mutex guards info and motion, which both take
// more than one step to read or change; the atomics are read without it. ended is set from either
// side and tells the other to stop.
struct Session {
  std::shared_ptr<ControllerClient> client;
  std::mutex mutex;
  std::optional<HostInfo> info;
  MotionAccumulator motion;
  std::atomic<bool> connected{false};
  std::atomic<bool> ended{false};
  std::atomic<int> exitCode{0};
  std::atomic<bool> showClipboard{false};
};

// Maps a point on the current display to the coordinates the client sends. Gives nothing until
// host information has arrived, or when the current id matches no listed display.
std::optional<PointerCoordinates> pointerAt(Session& s, double x, double y) {
  std::lock_guard lock(s.mutex);
  if (!s.info) return std::nullopt;
  for (const auto& d : s.info->displays) {
    if (d.id == s.info->current) return RemotePicture::pointerCoordinates(Point{x, y}, Size{double(d.width), double(d.height)});
  }
  return std::nullopt;
}

// Runs one command; false to stop.
bool runCommand(Session& s, const Command& command) {
  // The compiler picks one branch per command type. Only QuitCommand returns false; a command that
  // fails prints an error and still returns true, so the script goes on.
  auto& c = *s.client;
  return std::visit(
      [&](const auto& cmd) -> bool {
        using C = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<C, TextCommand>) {
          c.sendInput(TextEvent{cmd.text});
        } else if constexpr (std::is_same_v<C, ClickCommand>) {
          // The display list comes shortly after the session starts.
          const auto end = Clock::now() + 3s;
          while (!pointerAt(s, 0, 0) && Clock::now() < end && !interrupted) std::this_thread::sleep_for(10ms);
          // Asked again with the real point, because the wait above only probes with 0, 0 and may
          // have ended by time or interrupt with no display known.
          auto at = pointerAt(s, cmd.x, cmd.y);
          if (!at) {
            out({{"t", "error"}, {"error", "no display known yet"}});
            return true;
          }
          // The pointer is placed first, so that the click lands at the new position.
          c.sendInput(PointerAtEvent{at->x, at->y});
          c.sendInput(ClickEvent{MouseButton::left, cmd.count});
        } else if constexpr (std::is_same_v<C, KeyCommand>) {
          c.sendInput(KeyEvent{cmd.key, cmd.modifiers});
        } else if constexpr (std::is_same_v<C, ShortcutCommand>) {
          c.sendInput(ShortcutEvent{cmd.character, cmd.modifiers});
        } else if constexpr (std::is_same_v<C, MoveCommand> || std::is_same_v<C, ScrollCommand>) {
          MotionTotals totals;
          {
            std::lock_guard lock(s.mutex);
            if constexpr (std::is_same_v<C, MoveCommand>) {
              s.motion.addPointer(cmd.dx, cmd.dy);
            } else {
              s.motion.addScroll(cmd.dx, cmd.dy);
            }
            // The accumulator lives in the session and the client gets its totals, not this one
            // step. They are copied under the lock and sent after it is released.
            totals = s.motion.totals();
          }
          c.updateMotion(totals);
        } else if constexpr (std::is_same_v<C, DisplayCommand>) {
          c.selectDisplay(cmd.id);
        } else if constexpr (std::is_same_v<C, QualityCommand>) {
          c.setQuality(cmd.quality);
        } else if constexpr (std::is_same_v<C, ClipboardCommand>) {
          c.sendClipboard(cmd.text);
        } else if constexpr (std::is_same_v<C, GetClipboardCommand>) {
          c.requestClipboard();
        } else if constexpr (std::is_same_v<C, PauseCommand>) {
          c.pause();
        } else if constexpr (std::is_same_v<C, UnpauseCommand>) {
          c.unpause();
        } else if constexpr (std::is_same_v<C, MigrateCommand>) {
          c.migrate();
        } else if constexpr (std::is_same_v<C, WaitCommand>) {
          // Also stops when the session has ended, so a long wait in a script does not hold up the
          // exit.
          const auto end = Clock::now() + std::chrono::duration<double>(cmd.seconds);
          while (Clock::now() < end && !interrupted && !s.ended) std::this_thread::sleep_for(10ms);
        } else if constexpr (std::is_same_v<C, WaitAckedCommand>) {
          // Gives the host up to 5 seconds to confirm input already sent; after that the script
          // goes on regardless.
          const auto end = Clock::now() + 5s;
          while (c.pendingInput() > 0 && Clock::now() < end && !interrupted) std::this_thread::sleep_for(5ms);
        } else if constexpr (std::is_same_v<C, StatsCommand>) {
          out(statsJson(c));
        } else if constexpr (std::is_same_v<C, QuitCommand>) {
          return false;
        }
        return true;
      },
      command);
}

// Runs lines until the input ends, a quit command, an interrupt or the end of the session. The
// flags are looked at between lines, so a read that is blocked notices them only once it returns.
void runScript(Session& s, std::istream& in) {
  std::string line;
  while (!interrupted && !s.ended && std::getline(in, line)) {
    auto command = parseLine(line);
    if (!command) {
      // A line that cannot be parsed is reported and skipped; the ones after it still run.
      out({{"t", "error"}, {"error", command.error()}});
      continue;
    }
    if (!runCommand(s, *command)) break;
  }
}

// Serves both connect and send. It finds the stored host, sets up the recorder and the client,
// then polls the client's streams about every 20 ms on this thread while commands run on a second
// one. send differs in taking exactly one command from its options.
int connect(const Args& a, const ControllerFiles& files, bool loopbackOnly, double timeout, bool sendOnly) {
  if (a.positional.size() != 2) return usage(std::string(sendOnly ? "send" : "connect") + " needs an id");
  auto macs = files.load();
  if (!macs) return failure(macs.error());
  std::optional<PairedMac> mac;
  for (const auto& m : *macs) {
    if (m.id == a.positional[1]) mac = m;
  }
  if (!mac) return failure("not found");
  // mac is a copy, so the address given here holds for this run and the stored record keeps its
  // own.
  if (auto host = a.get("--host")) mac->host = *host;
  auto away = awayConfig(a, loopbackOnly);
  if (!away) return usage(away.error());
  if (*away && !mac->hostID) hint("this host gave no outside id when it was paired; it is reached at home only");

  std::optional<std::filesystem::path> snapshots;
  if (auto dir = a.get("--snapshots")) {
    snapshots = *dir;
    // The error_code form does not throw; when the folder cannot be used, the recorder reports it
    // as it writes a snapshot.
    std::error_code error;
    std::filesystem::create_directories(*snapshots, error);
  }
  std::optional<std::filesystem::path> record;
  if (auto file = a.get("--record")) record = *file;
  // A fraction is cut off, so 2.9 means every second picture; 0 turns snapshots off.
  const int every = static_cast<int>(number(a.get("--every")).value_or(1));
  const std::optional<double> frames = number(a.get("--frames"));
  const std::optional<double> seconds = number(a.get("--seconds"));
  const std::optional<double> statsEvery = number(a.get("--stats-every"));
  if (a.has("--quality") && !qualityNamed(*a.get("--quality"))) return usage("quality fluid|balanced|sharpText");

  // Declared before the session, so it is destroyed after it: the client's callbacks hold a
  // pointer to the recorder.
  FrameRecorder recorder(
      snapshots, record,
      [](const FrameRecorder::Written& w) {
        out({{"t", "frame"}, {"file", w.file.string()}, {"width", w.width}, {"height", w.height}, {"delayMs", w.delayMs}});
      },
      [](const std::string& e) { out({{"t", "error"}, {"error", e}}); });
  FrameRecorder* rec = &recorder;
  Session s;
  s.showClipboard = a.has("--show-clipboard");
  // The payload handler is set only with --record, so otherwise no stream bytes are handed over.
  s.client = makeClient(loopbackOnly, record ? ControllerClient::FramePayloadHandler(
                                                   [rec](ByteView payload, std::uint64_t) { rec->frame(payload); })
                                             : ControllerClient::FramePayloadHandler{});
  std::atomic<int> pictures{0};
  // Counts from 1: with --every 3 the pictures 3, 6 and 9 are saved. The count is atomic because
  // the loop below compares it with --frames.
  s.client->setFrameHandler([&pictures, rec, every](const PixelBuffer& picture, double delayMs) {
    const int n = ++pictures;
    if (every > 0 && n % every == 0) rec->snapshot(picture, delayMs);
  });
  if (*away) {
    // Set before connect(), so the first attempt already knows about the way from outside.
    s.client->setAway(std::move(*away));
    // Settings are read, changed and put back whole, which keeps the other fields as they were.
    auto settings = s.client->settings();
    settings.skipHome = a.has("--skip-home");
    s.client->setSettings(settings);
  }
  s.client->connect(*mac);
  // A display is chosen within a session; asked before one exists, it would go nowhere.
  std::optional<std::uint32_t> display;
  if (auto id = a.get("--display")) {
    auto v = number(id);
    if (!v) return usage("--display takes a display id");
    display = static_cast<std::uint32_t>(*v);
  }
  if (auto q = a.get("--quality")) s.client->setQuality(*qualityNamed(*q));

  std::thread script;
  std::ifstream scriptFile;
  std::optional<Command> sendCommand;
  // The first match wins, in the order --text, --key, --clipboard, --click.
  if (sendOnly) {
    if (auto t = a.get("--text")) sendCommand = TextCommand{*t};
    else if (auto k = a.get("--key")) {
      auto key = keyNamed(*k);
      if (!key) return usage("unknown key");
      sendCommand = KeyCommand{*key, {}};
    } else if (auto cb = a.get("--clipboard")) sendCommand = ClipboardCommand{*cb};
    else if (a.has("--click")) {
      // Both values are there, since parseArgs refuses --click with fewer than two.
      const auto& v = a.options.at("--click");
      auto x = number(v[0]);
      auto y = number(v[1]);
      if (!x || !y) return usage("--click X Y");
      sendCommand = ClickCommand{*x, *y, 1};
    } else {
      return usage("send needs --text, --click, --key or --clipboard");
    }
  }
  const auto started = Clock::now();
  auto lastStats = started;
  // Limits only the time to the first connection; 30 seconds when --timeout is missing, malformed
  // or 0.
  const double limit = timeout > 0 ? timeout : 30;
  bool scripted = false;
  int code = 0;
  while (!interrupted) {
    while (auto st = s.client->status().poll()) {
      out(statusJson(*st));
      if (std::holds_alternative<status::Connected>(*st)) {
        // connected is still false only at the first Connected status and is not cleared later, so
        // the display is chosen once and a reconnect does not ask for it again.
        if (!s.connected && display) s.client->selectDisplay(*display);
        s.connected = true;
      }
      // These four end the run with exit code 1. Other states, such as searching or notFound, let
      // the loop go on until the time limit.
      if (std::holds_alternative<status::EndedByHost>(*st) || std::holds_alternative<status::VersionMismatch>(*st) ||
          std::holds_alternative<status::PairingRejected>(*st) || std::holds_alternative<status::AwayRefused>(*st)) {
        s.ended = true;
        code = 1;
      }
    }
    while (auto m = s.client->macState().poll()) {
      Json flags = Json::array();
      const std::pair<MacState, const char*> named[] = {
          {MacState::paused, "paused"}, {MacState::needsAccessibility, "needsAccessibility"},
          {MacState::waitingForYes, "waitingForYes"}, {MacState::captureFailed, "captureFailed"},
          {MacState::locked, "locked"}, {MacState::displayAsleep, "displayAsleep"}};
      for (const auto& [flag, text] : named) {
        if (m->contains(flag)) flags.push_back(text);
      }
      out({{"t", "macState"}, {"flags", flags}});
    }
    while (auto info = s.client->hostInfo().poll()) {
      Json displays = Json::array();
      for (const auto& d : info->displays)
        displays.push_back({{"id", d.id}, {"name", d.name}, {"width", d.width}, {"height", d.height}});
      out({{"t", "hostInfo"}, {"current", info->current}, {"quality", std::string(name(info->quality))},
           {"sharpText", info->sharpText}, {"displays", displays}});
      // pointerAt reads this on the script thread. The line above is printed before the lock is
      // taken, so output does not hold up a click.
      std::lock_guard lock(s.mutex);
      s.info = *info;
    }
    while (auto text = s.client->clipboardText().poll()) {
      Json j{{"t", "clipboard"}, {"length", text->size()}};
      // The length is always printed, the text only with --show-clipboard, so clipboard contents
      // do not land in logs unasked.
      if (s.showClipboard) j["text"] = *text;
      out(j);
    }
    // Looked at after the streams are emptied, so the status that ended the session has been
    // printed.
    if (s.ended) break;
    const auto now = Clock::now();
    if (s.connected && !scripted) {
      // Set even when there is nothing to run, so commands start at most once, on the first
      // connection, and not again after a reconnect.
      scripted = true;
      if (sendCommand || a.has("--script") || a.has("--interactive")) {
        if (auto file = a.get("--script")) {
          scriptFile.open(*file);
          if (!scriptFile) {
            code = failure("cannot read the script");
            break;
          }
        }
        // A thread of its own, because commands may sleep or block on input while this loop must
        // go on polling. The command is captured by value, the rest by reference to this
        // function's locals.
        script = std::thread([&s, &scriptFile, &a, sendCommand] {
          if (sendCommand) {
            runCommand(s, *sendCommand);
          } else if (a.has("--script")) {
            runScript(s, scriptFile);
          } else {
            runScript(s, std::cin);
          }
          // Without this wait the end of the script would close the session while its last input
          // may still be on the way. Ending this way leaves the exit code at 0.
          runCommand(s, WaitAckedCommand{});
          s.ended = true;
        });
      }
    }
    if (statsEvery && *statsEvery > 0 && now - lastStats >= std::chrono::duration<double>(*statsEvery)) {
      // Counts from the actual time of printing, so a late pass delays the next line and never
      // causes a burst.
      lastStats = now;
      out(statsJson(*s.client));
    }
    // Checked once per pass, so a few more pictures than asked for may arrive before the loop
    // stops.
    if (frames && pictures.load() >= *frames) break;
    // Measured from the start of the loop, so the time spent connecting counts too.
    if (seconds && now - started >= std::chrono::duration<double>(*seconds)) break;
    if (!s.connected && now - started >= std::chrono::duration<double>(limit)) {
      code = failure("timeout");
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Tells the script thread to stop when the loop ended for another reason, such as --frames, so
  // that the join below does not wait for a whole script.
  s.ended = true;
  if (script.joinable()) {
    // An interactive reader may still wait on the terminal; it holds nothing the exit needs.
    if (a.has("--interactive")) {
      script.detach();
    } else {
      script.join();
    }
  }
  // The handler refers to the local picture counter, so it is taken away before the function
  // returns.
  s.client->setFrameHandler({});
  // Taken before disconnecting, so the figures describe the live session. Lines for snapshots
  // still queued may follow it, since the recorder writes those as it is destroyed.
  if (frames || seconds || sendOnly) out(statsJson(*s.client));
  s.client->disconnect();
  (void)s.client->stats();  // the byes are with the system once the queue has run
  if (recorder.skipped() > 0) hint("skipped " + std::to_string(recorder.skipped()) + " pictures the disk was too slow for");
  // Lets go of the client while the recorder its payload handler points to still exists.
  s.client.reset();
  return code;
}

}  // namespace
}  // namespace qx::cli

// Sets up the signals, checks the arguments and hands over to one function per command, whose
// result is the exit code.
int main(int argc, char** argv) {
  using namespace qx::cli;
  // Zeroed, so no signal flags are set and sa_mask starts empty.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // When the reader of standard output goes away, writes fail with an error instead of killing the
  // process, so a session can still say goodbye.
  signal(SIGPIPE, SIG_IGN);
  std::string error;
  auto args = parseArgs(argc, argv, error);
  if (!args) return usage(error);
  if (args->positional.empty()) return usage("no command");
  // awayConfig runs only for connect and send, so elsewhere --away would have no effect and is
  // refused.
  if (args->has("--away") && args->positional[0] != "connect" && args->positional[0] != "send") {
    return usage("--away goes with connect and send");
  }
  const bool loopbackOnly = args->has("--loopback-only");
  // 0 means none was given: pair then keeps the client's own time and connect uses 30 seconds. The
  // other commands do not use it.
  const double timeout = number(args->get("--timeout")).value_or(0);
  const ControllerFiles files(args->get("--store") ? std::filesystem::path(*args->get("--store")) : defaultStorePath());
  const std::string& command = args->positional[0];
  if (command == "find") return find(*args, loopbackOnly);
  if (command == "pair") return pair(*args, files, loopbackOnly, timeout);
  if (command == "list") return list(files);
  if (command == "forget") return forget(*args, files);
  if (command == "connect") return connect(*args, files, loopbackOnly, timeout, false);
  if (command == "send") return connect(*args, files, loopbackOnly, timeout, true);
  return usage("unknown command " + command.substr(0, 40));
}
