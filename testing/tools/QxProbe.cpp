// qx-probe: checks a running host from the command line.
//   qx-probe pair LINK --save FILE
//   qx-probe watch --device FILE [--host HOST:PORT] [--frames N] [AWAY]
//   qx-probe input --device FILE [--host HOST:PORT] (--text T | --click X Y | --key NAME) [AWAY]
// AWAY reaches the host from outside through its rendezvous service: --away --rendezvous URL
// [--stun HOST:PORT] [--rendezvous-ca PEM] [--force-relay] [--loopback-only]; the chosen path is
// printed first ("path direct ADDR", "path relay ADDR").
// Exit 0 on success, 1 with one line on failure. Keys and secrets are never printed.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/media/VideoDecoder.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Outbox.hpp"
#include "kit/protocol/Reassembler.hpp"
#include "kit/protocol/Text.hpp"
#include "kit/protocol/UDPSocket.hpp"
#include "kit/security/PairingCode.hpp"
#include "platform/encoding/Base64.hpp"
#include "platform/http/TlsContext.hpp"
#include "testing/TestController.hpp"
#include "testing/outside/AwayController.hpp"

namespace {

using namespace std::chrono_literals;
using qx::testing::Link;
using qx::testing::TestController;

// std::exit does not destroy the caller's local objects, so what must still reach the host, such
// as the bye in watch, is sent before this is called. Callers rely on it not returning: they use
// optionals right after an if (!x) fail(...) check.
[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "qx-probe: %s\n", line.c_str());
  std::exit(1);
}

// What pair learns and the other commands need, kept in the file as five JSON strings. The key is
// raw bytes here and base64 there; host is the text from the pairing link, which a home session
// resolves again.
struct Device {
  std::string id;
  qx::Bytes key;
  std::string hostID;
  std::string name;
  std::string host;
};

void save(const Device& d, const std::string& path) {
  const nlohmann::json doc{{"id", d.id}, {"key", qx::base64Encode(d.key)}, {"hostID", d.hostID},
                           {"name", d.name}, {"host", d.host}};
  const std::string text = doc.dump();
  // The mask takes effect when the file is created, so a new file gets no group or other
  // permissions even before the chmod below.
  const mode_t old = ::umask(077);
  std::ofstream out(path, std::ios::trunc);
  ::umask(old);
  if (!out) fail("cannot write " + path);
  out << text << "\n";
  if (!out) fail("cannot write " + path);
  ::chmod(path.c_str(), 0600);
}

Device load(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) fail(path + " is not a device file");
  Device d;
  // Each of the five fields must be present as text. An empty text passes here, as hostID is empty
  // when the grant carried none.
  auto str = [&](const char* k) -> std::string {
    auto it = doc.find(k);
    if (it == doc.end() || !it->is_string()) fail(path + " has no " + k);
    return it->get<std::string>();
  };
  d.id = str("id");
  const auto key = qx::base64Decode(str("key"));
  if (!key || key->size() != 32) fail(path + " has no usable key");
  d.key = *key;
  d.hostID = str("hostID");
  d.name = str("name");
  d.host = str("host");
  return d;
}

qx::PeerAddress hostAddress(const std::string& text) {
  auto address = qx::UDPSocket::resolve(text);
  if (!address) fail("no host at " + text);
  return *address;
}

// The test controller binds to loopback unless told otherwise; a host on another machine is
// reached from any local address.
std::optional<qx::PeerAddress> localFor(const qx::PeerAddress& host) {
  if (host.isLoopback()) return std::nullopt;
  return qx::PeerAddress::parse(host.ip().size() == 4 ? "0.0.0.0:0" : "[::]:0");
}

// Takes the option and its value out of args, so that what is left at the end can be refused. The
// next word counts as the value even if it starts with dashes. Only the first occurrence goes; a
// repeated option stays in args and is refused later.
std::optional<std::string> flag(std::vector<std::string>& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return std::nullopt;
  if (it + 1 == args.end()) fail(name + " needs a value");
  std::string value = *(it + 1);
  args.erase(it, it + 2);
  return value;
}

// Asks for pairing with the link's code, waits up to about a minute for the grant and saves it as
// a device file. Nothing is written unless a grant arrives.
int pair(std::vector<std::string> args) {
  const auto savePath = flag(args, "--save");
  if (args.size() != 1 || !savePath) fail("usage: qx-probe pair LINK --save FILE");
  const auto code = qx::PairingCode::fromURL(args[0]);
  if (!code) fail("not a pairing link");
  if (!code->host) fail("the link names no host address");
  const qx::PeerAddress hostAt = hostAddress(*code->host);
  TestController controller(hostAt, localFor(hostAt));
  auto link = controller.pair(*code, "qx-probe", 5000ms);
  if (!link) fail("no answer from " + *code->host + " (timed out)");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::optional<qx::PairingGrant> grant;
  // Each pass pings and listens for up to 500 ms. Packets other than a grant or a bye are passed
  // over, and so is a receive that yields no packet.
  while (!grant && std::chrono::steady_clock::now() < deadline) {
    controller.send(*link, qx::Packet{qx::Ping{1}});
    auto got = controller.receive(*link, 500ms);
    if (!got || !got->packet) continue;
    if (const auto* g = std::get_if<qx::PairingGrant>(&*got->packet)) grant = *g;
    if (std::holds_alternative<qx::ByeReason>(*got->packet)) fail("the host refused the pairing");
  }
  if (!grant) fail("no grant from the host (timed out)");
  controller.send(*link, qx::Packet{qx::ByeReason::goingAway});
  Device d;
  d.id = qx::hexString(grant->deviceID);
  d.key.assign(grant->key.begin(), grant->key.end());
  // Without a host id in the grant this is saved empty. A home session does not look at it, but
  // AwaySession needs 32 characters.
  d.hostID = grant->hostIDText().value_or("");
  d.name = grant->macName.empty() ? link->accept.macName : grant->macName;
  d.host = *code->host;
  save(d, *savePath);
  std::printf("%s paired\n", d.name.c_str());
  return 0;
}

bool present(std::vector<std::string>& args, const std::string& name) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

// One session with the host, at home over plain UDP or from outside through an away link.
class Session {
 public:
  virtual ~Session() = default;
  virtual void send(const qx::Packet& packet) = 0;
  virtual std::optional<qx::Packet> receive(std::chrono::milliseconds timeout) = 0;
};

class HomeSession final : public Session {
 public:
  HomeSession(const Device& d, const std::string& host)
      : controller_(hostAddress(host), localFor(hostAddress(host))) {
    const auto id = qx::hexData(d.id);
    if (!id) fail("the device file holds a bad id");
    auto link = controller_.connect(*id, d.key, {}, 5000ms);
    // A restarted host may listen on another port; --host reaches it there.
    if (!link) fail("no answer from " + host + " (timed out); if the host listens elsewhere now, pass --host HOST:PORT");
    link_ = std::move(*link);
    controller_.send(*link_, qx::Packet{qx::Ping{1}});
  }
  void send(const qx::Packet& packet) override { controller_.send(*link_, packet); }
  std::optional<qx::Packet> receive(std::chrono::milliseconds timeout) override {
    auto got = controller_.receive(*link_, timeout);
    // A timeout and a result without a packet look the same to callers, which therefore keep their
    // own deadlines.
    if (!got || !got->packet) return std::nullopt;
    return got->packet;
  }

 private:
  TestController controller_;
  std::optional<Link> link_;
};

class AwaySession final : public Session {
 public:
  AwaySession(const Device& d, qx::AwayConfig config) : controller_(std::move(config), d.hostID) {
    const auto id = qx::hexData(d.id);
    if (!id) fail("the device file holds a bad id");
    // Checked before connect, so that a device saved without a host id gets its reason at once and
    // not after a wait of up to 10 s.
    if (d.hostID.size() != 32) fail("the device file names no host id for reach from outside");
    const auto path = controller_.connect(*id, d.key, 10000ms);
    if (!path) fail("no path to the host from outside: " + controller_.why());
    std::printf("path %s\n", path->description().c_str());
    // stdout is fully buffered when it goes to a pipe; the flush lets a reader see the path while
    // the session still runs.
    std::fflush(stdout);
    controller_.send(qx::Packet{qx::Ping{1}});
  }
  void send(const qx::Packet& packet) override { controller_.send(packet); }
  std::optional<qx::Packet> receive(std::chrono::milliseconds timeout) override { return controller_.receive(timeout); }

 private:
  qx::testing::AwayController controller_;
};

// The session of the command: from outside with --away, else at home.
std::unique_ptr<Session> open(std::vector<std::string>& args, const Device& d, const std::string& host) {
  // The caller must have taken its own options first, because any word still in args after these
  // is an error. The away options are read even without --away, so that a stray one gets its own
  // message instead of "unknown argument".
  const bool away = present(args, "--away");
  const auto rendezvous = flag(args, "--rendezvous");
  const auto stun = flag(args, "--stun");
  const auto ca = flag(args, "--rendezvous-ca");
  const bool forceRelay = present(args, "--force-relay");
  const bool loopbackOnly = present(args, "--loopback-only");
  if (!args.empty()) fail("unknown argument " + args.front());
  if (!away) {
    if (rendezvous || stun || ca || forceRelay || loopbackOnly) fail("--rendezvous, --stun, --rendezvous-ca, --force-relay and --loopback-only go with --away");
    // host is used only here; an away session is given the device file's hostID instead.
    return std::make_unique<HomeSession>(d, host);
  }
  if (!rendezvous) fail("--away needs --rendezvous URL");
  const auto url = qx::http::Url::parse(*rendezvous);
  if (!url) fail("--rendezvous takes a URL");
  if (ca) {
    std::ifstream in(*ca);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The anchor has to be added before the session is made, since the session's constructor
    // already connects.
    if (!qx::http::TlsContext::addProcessAnchor(pem)) fail(*ca + " holds no certificate");
  }
  std::optional<qx::PeerAddress> bind;
  if (loopbackOnly) bind = qx::PeerAddress::parse("127.0.0.1:0");
  return std::make_unique<AwaySession>(d, qx::AwayConfig(*url, stun, bind, loopbackOnly, forceRelay, {}, std::nullopt));
}

int watch(std::vector<std::string> args) {
  const auto path = flag(args, "--device");
  const auto hostText = flag(args, "--host");
  const auto framesText = flag(args, "--frames");
  if (!path) fail("usage: qx-probe watch --device FILE [--host HOST:PORT] [--frames N] [--away ...]");
  const Device d = load(*path);
  // atoi gives 0 for text that is no number, which becomes 1 here. wanted is therefore at least 1,
  // and the statistics at the end rely on that.
  const int wanted = framesText ? std::max(1, std::atoi(framesText->c_str())) : 120;
  const std::string host = hostText.value_or(d.host);
  const auto start = std::chrono::steady_clock::now();
  auto session = open(args, d, host);
  qx::Reassembler reassembler;
  int decoded = 0;
  qx::VideoDecoder decoder([&](qx::PixelBuffer, std::uint64_t) { decoded++; });
  std::optional<std::chrono::steady_clock::time_point> first;
  std::chrono::steady_clock::time_point last = start;
  // The frames' time starts once the link is up: finding the host from outside takes its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10 + wanted / 10);
  auto lastPing = start;
  // Set in the past so that the first failed decode can ask for a keyframe at once.
  auto lastKeyframeAsk = start - 1s;
  // The reassembler takes time as plain seconds; receive and nacks must both get it from the same
  // clock.
  const auto seconds = [](auto t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
  // The limit grows with the count: 120 frames get 10 + 12 = 22 s, while 5 frames get 10 s, as the
  // division drops the rest.
  while (decoded < wanted && std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPing > 1s) {
      session->send(qx::Packet{qx::Ping{1}});
      lastPing = now;
    }
    // The short wait keeps the loop turning when nothing arrives, so that pings and nacks still go
    // out.
    auto got = session->receive(100ms);
    if (got) {
      if (const auto* f = std::get_if<qx::VideoFragment>(&*got)) {
        for (auto& frame : reassembler.receive(*f, seconds(now))) {
          // A frame that does not decode leads to a request for a keyframe, with more than 250 ms
          // between two requests, so that a run of broken frames does not flood the host.
          if (!decoder.decode(frame.data, frame.captureNs) && now - lastKeyframeAsk > 250ms) {
            session->send(qx::Packet{qx::ControlMessage{qx::KeyframeRequest{}}});
            lastKeyframeAsk = now;
          }
          if (!first) first = std::chrono::steady_clock::now();
          last = std::chrono::steady_clock::now();
        }
      } else if (const auto* bye = std::get_if<qx::ByeReason>(&*got)) {
        (void)bye;
        fail("the host ended the session");
      }
    }
    for (const auto& nack : reassembler.nacks(seconds(std::chrono::steady_clock::now()))) {
      session->send(qx::Packet{qx::ControlMessage{nack}});
    }
  }
  // Sent before the count is checked, because fail ends the program.
  session->send(qx::Packet{qx::ByeReason::goingAway});
  if (decoded < wanted) fail("only " + std::to_string(decoded) + " of " + std::to_string(wanted) + " frames (timed out)");
  std::vector<double> times = decoder.decodeMs();
  std::sort(times.begin(), times.end());
  // For 120 sorted times the index is 120 * 95 / 100 = 114, the 115th smallest.
  const double p95 = times.empty() ? 0 : times[std::min(times.size() - 1, times.size() * 95 / 100)];
  // first is set by now, as at least one frame has been decoded. The time runs from before open,
  // so it includes connecting.
  const double firstMs = std::chrono::duration<double, std::milli>(*first - start).count();
  const double span = std::chrono::duration<double>(last - *first).count();
  // A run of n frames has n - 1 gaps: 120 frames over 2 s give 119 / 2 = 59.5, and a single frame
  // gives 0.
  const double fps = span > 0 ? (decoded - 1) / span : 0;
  std::printf("frames %d, first frame after %.0f ms, fps %.1f, decode p95 %.2f ms, lost %lld\n", decoded, firstMs, fps,
              p95, static_cast<long long>(reassembler.framesDropped()));
  return 0;
}

std::optional<qx::SpecialKey> keyNamed(const std::string& name) {
  for (auto key : qx::allSpecialKeys) {
    if (qx::name(key) == name) return key;
  }
  return std::nullopt;
}

int input(std::vector<std::string> args) {
  const auto path = flag(args, "--device");
  const auto hostText = flag(args, "--host");
  const auto text = flag(args, "--text");
  const auto keyText = flag(args, "--key");
  // The events to send, in order.
  std::vector<qx::InputEvent> events;
  // Searched after the flag calls for two reasons: their erase would invalidate the iterator, and
  // a "--click" given as the value of --text is gone by now.
  const auto click = std::find(args.begin(), args.end(), "--click");
  const int given = (click != args.end()) + text.has_value() + keyText.has_value();
  // The three cannot be combined, because the --key branch below assigns events and would drop
  // what the others put there.
  if (given > 1) fail("give one of --text, --click and --key");
  if (auto it = click; it != args.end()) {
    if (std::distance(it, args.end()) < 3) fail("--click needs X and Y");
    const int x = std::atoi((it + 1)->c_str());
    const int y = std::atoi((it + 2)->c_str());
    // The pointer is moved first so that the click lands there. Coordinates are clamped to 16 bits
    // before the cast, which would otherwise wrap: 70000 becomes 65535 and not 4464.
    events = {qx::InputEvent{qx::PointerAtEvent{static_cast<std::uint16_t>(std::clamp(x, 0, 65535)),
                                                static_cast<std::uint16_t>(std::clamp(y, 0, 65535))}},
              qx::InputEvent{qx::ClickEvent{qx::MouseButton::left, 1}}};
    args.erase(it, it + 3);
  }
  if (text) {
    // Text travels in pieces of at most 20 UTF-16 units, one event each.
    for (auto& piece : qx::pieces(*text, 20)) events.push_back(qx::InputEvent{qx::TextEvent{std::move(piece)}});
    // Caught here so that empty text gets this message and not the usage line below.
    if (events.empty()) fail("--text needs some text");
  }
  if (keyText) {
    const auto key = keyNamed(*keyText);
    if (!key) {
      std::string names;
      for (auto k : qx::allSpecialKeys) names += (names.empty() ? "" : ", ") + std::string(qx::name(k));
      fail("no key named " + *keyText + " (keys: " + names + ")");
    }
    events = {qx::InputEvent{qx::KeyEvent{*key, {}}}};
  }
  // Checked before load and open, so an incomplete command neither reads the device file nor
  // contacts the host. From here on events is not empty, so lastSeq is set by a push.
  if (!path || events.empty()) {
    fail("usage: qx-probe input --device FILE [--host HOST:PORT] (--text T | --click X Y | --key NAME) [--away ...]");
  }
  const Device d = load(*path);
  const std::string host = hostText.value_or(d.host);
  auto session = open(args, d, host);
  qx::Outbox outbox;
  std::uint32_t lastSeq = 0;
  for (const auto& event : events) lastSeq = outbox.push(event, {});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each pass sends a body built from the outbox, then reads replies for about 30 ms before
    // sending again, until the acknowledgement or the 5 s limit.
    session->send(qx::Packet{outbox.nextBody({})});
    const auto until = std::chrono::steady_clock::now() + 30ms;
    while (std::chrono::steady_clock::now() < until) {
      auto got = session->receive(30ms);
      if (!got) continue;
      if (const auto* data = std::get_if<qx::DataBody>(&*got)) {
        outbox.ack(data->ack);
        // Success needs both: nothing left waiting in the outbox, and an ack equal to the number
        // of the last event pushed.
        if (!outbox.hasPending() && data->ack == lastSeq) {
          session->send(qx::Packet{qx::ByeReason::goingAway});
          std::printf("acked\n");
          return 0;
        }
      }
      if (std::holds_alternative<qx::ByeReason>(*got)) fail("the host ended the session");
    }
  }
  fail("no acknowledgement (timed out)");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) fail("usage: qx-probe pair|watch|input ...");
  const std::string command = args.front();
  // The command word is removed so that pair, which expects the link as its only leftover word,
  // and open, which refuses leftovers, do not trip over it.
  args.erase(args.begin());
  if (command == "pair") return pair(args);
  if (command == "watch") return watch(args);
  if (command == "input") return input(args);
  fail("unknown command " + command);
}
