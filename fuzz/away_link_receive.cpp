// The away link's receive rule and tick on a fake socket and a manual clock, with a race and an
// allocated TURN client: datagrams from the STUN server, the TURN server and a stranger, ticks
// between them. Nothing may crash, every event carries a path the rules allow, and the fair-use
// count never runs ahead of what the relay carried.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "fuzz/Check.hpp"
#include "kit/outside/AwayLink.hpp"
#include "kit/outside/StunMessage.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Queue.hpp"

using namespace qx;
using Type = StunMessage::Type;

namespace {

const PeerAddress stunServer = *PeerAddress::parse("192.0.2.50:3478");
const PeerAddress turnServer = *PeerAddress::parse("192.0.2.60:3478");
// The race gets this address as its one candidate; the loop below delivers no datagram from it.
const PeerAddress hostDirect = *PeerAddress::parse("203.0.113.5:6000");
const PeerAddress stranger = *PeerAddress::parse("198.51.100.9:999");

// Takes the place of the UDP socket. It keeps the handler set on it so that deliver can call it
// directly, and of everything sent it remembers just the last datagram for the TURN server, which
// allocate needs in order to answer it.
class FakeSocket final : public AwayLink::Socket {
 public:
  std::uint16_t port() const override { return 40000; }
  void setOnDatagram(UDPSocket::DatagramHandler handler) override { handler_ = std::move(handler); }
  void send(ByteView datagram, const PeerAddress& to) override {
    if (to == turnServer) lastTurn.assign(datagram.begin(), datagram.end());
  }
  void close() override {}
  void deliver(const Bytes& datagram, const PeerAddress& from) {
    if (handler_) handler_(datagram, from);
  }
  Bytes lastTurn;

 private:
  UDPSocket::DatagramHandler handler_;
};

// Made once per process and reused for later inputs. The process ID in the name keeps fuzzers
// running side by side out of each other's settings, and /dev/shm is preferred where it exists.
std::filesystem::path folder() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    auto p = base / ("qx-fuzz-away-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return path;
}

// Answers the allocation the way a server would: a challenge, then success with a key.
void allocate(FakeSocket& socket) {
  // Relies on a TURN request having been sent already. Without one that parses, the allocation
  // goes unanswered and the CHECK after the call in the entry point reports it.
  auto request = StunMessage::parse(socket.lastTurn);
  if (!request) return;
  // In a STUN error code the third byte is the hundreds and the fourth the rest, so 4 and 1 make
  // 401, which asks the client to repeat its request with the nonce and realm given here.
  StunMessage challenge{request->method, StunMessage::Class::error, request->transactionID,
                        {{Type::errorCode, {0, 0, 4, 1}}, {Type::nonce, {'n'}}, {Type::realm, {'r'}}}};
  socket.deliver(challenge.encode(std::nullopt, true), turnServer);
  // Parsed again because the success must carry the transaction ID of the client's repeated
  // request, which deliver is expected to have brought out before it returned.
  request = StunMessage::parse(socket.lastTurn);
  if (!request) return;
  // User and password must equal those in the credential the entry point hands over, and the realm
  // the one in the challenge, or the two sides derive different keys.
  const auto key = StunMessage::longTermKey("u", "r", "p");
  // The lifetime is big-endian seconds: 2 * 256 + 0x58 (88) = 600.
  StunMessage success{request->method, StunMessage::Class::success, request->transactionID,
                      {StunMessage::xorAddressAttribute(Type::xorRelayedAddress, *PeerAddress::parse("192.0.2.61:5000"),
                                                        request->transactionID),
                       {Type::lifetime, {0, 0, 2, 0x58}}}};
  socket.deliver(success.encode(std::span<const std::uint8_t>(key), true), turnServer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto clock = std::make_shared<ManualClock>(1000);
  static Queue queue("fuzz.away", clock);
  FuzzedDataProvider input(data, size);
  auto socket = std::make_shared<FakeSocket>();
  RendezvousVisit::Credential::Done credentialDone;
  AwayLink::Options options;
  // Hands out the same socket however often it is asked, so deliver reaches whatever the link set
  // up last.
  options.makeSocket = [socket](std::optional<PeerAddress>,
                                Queue&) -> std::expected<std::shared_ptr<AwayLink::Socket>, std::error_code> {
    return socket;
  };
  // Keeps the completion instead of answering, so the credential arrives after startRace has
  // returned.
  options.fetch = [&](const http::Url&, const std::map<std::string, std::string>&, Queue&,
                      RendezvousVisit::Credential::Done done) { credentialDone = std::move(done); };
  options.reportUsed = [](const http::Url&, const std::string&, Queue&) {};
  // Drops its completion, so no name lookup ever finishes; the servers used here are numeric
  // addresses.
  options.resolve = [](const std::string&, std::uint16_t, Queue&, ServerAddress::Done) {};
  options.interfaces = [] { return std::vector<Net::Interface>{}; };
  options.wallClock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)); };
  options.settingsFolder = folder();
  const AwayConfig config(*http::Url::parse("https://rendezvous.test"), stunServer.description(), std::nullopt, false,
                          true, {}, std::string("fuzz"));
  auto made = AwayLink::create(config, "00112233445566778899aabbccddeeff", queue, options);
  CHECK(made.has_value());
  auto link = *made;
  std::int64_t events = 0;
  link->setOnEvent([&](const AwayLinkPort::Event& event) {
    ++events;
    if (const auto* d = std::get_if<AwayLinkPort::Datagram>(&event)) {
      // Relayed data only ever comes from the TURN server; nothing STUN-looking from a stranger.
      CHECK(!d->path.isRelay() || link->turn());
      // A datagram whose path names the TURN server's own address has to be marked as relayed, not
      // as a direct path.
      CHECK(d->path.isRelay() || d->path.address() != turnServer);
    }
  });
  link->setSeal([](const Packet&) -> std::optional<Bytes> { return Bytes{0xEE, 0x01}; });
  link->startRace({{Candidate::Kind::stun, hostDirect}}, Bytes(120, 7));
  // Has to come before allocate, which answers the request that this credential lets the client
  // send.
  if (credentialDone) credentialDone(RendezvousVisit::Credential{"u", "p", turnServer.description(), 600, "t"});
  allocate(*socket);
  // Stops here if there is no allocation, since the loop would then miss the relay paths it is
  // meant to reach.
  CHECK(link->turn() && std::holds_alternative<TurnClient::Allocated>(link->turn()->state()));

  double now = 1000;
  while (input.remaining_bytes() > 0) {
    const auto from = input.ConsumeIntegralInRange<int>(0, 3);
    if (from == 3) {
      // Steps of 10 ms up to 20 s: a drawn 150 moves time on by 1.5 s. Zero is possible, going
      // back is not.
      now += input.ConsumeIntegralInRange<int>(0, 2000) / 100.0;
      clock->set(now);
      link->tick();
      continue;
    }
    // Empty datagrams are included, and near the end of the input a datagram may come out shorter
    // than the length drawn.
    const Bytes datagram = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 600));
    socket->deliver(datagram, from == 0 ? stunServer : from == 1 ? turnServer : stranger);
    if (link->turn()) CHECK(link->relayedCounted() <= link->turn()->relayedBytes());
  }
  // The callbacks refer to locals of this function, so the link is closed while those still exist.
  link->close();
  return 0;
}
