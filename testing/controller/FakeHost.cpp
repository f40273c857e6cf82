/*
 * Plays the host's side of the protocol: a hello runs the responder handshake and installs a
 * secure channel, which then opens the client's datagrams and seals the test's packets. Datagrams
 * arrive through an attached connection, or through answer and open when a test carries them
 * another way. Both routes share one channel and one list of what was heard, guarded by the mutex.
 * A new successful hello of either kind replaces the channel, so packets sealed for the earlier
 * session no longer match it.
 */
#include "testing/controller/FakeHost.hpp"

#include <utility>

#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/Handshake.hpp"
#include "kit/security/PayloadParts.hpp"
#include "kit/security/SessionAccept.hpp"
#include "platform/crypto/X25519.hpp"

namespace qx::testing {

namespace {
// Gives the same private key on each call, with bytes counting up from 0x60 to 0x7f, in place of a
// random one.
crypto::x25519::PrivateKey fixedKey() {
  std::array<std::uint8_t, 32> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0x60 + i);
  return *crypto::x25519::PrivateKey::fromRaw(raw);
}
}  // namespace

FakeHost::FakeHost() = default;

PairedMac FakeHost::mac(std::optional<std::string> host) const {
  return PairedMac(macID, macName, hexString(deviceID), key, std::move(host), Date{100}, std::nullopt);
}

// Both callbacks hold a bare this, so the host must outlive the connections' use of them. The
// connection is stored before its peer is set, because received looks it up in that list.
void FakeHost::attach(FakeConnections& connections) {
  connections.setOnMade([this](const std::shared_ptr<FakeDatagramConnection>& connection) {
    {
      std::lock_guard lock(mutex_);
      connections_.push_back(connection);
    }
    connection->setPeer(
        [this](FakeDatagramConnection& c, const Bytes& datagram, double at) { received(c, datagram, at); });
  });
}

void FakeHost::received(FakeDatagramConnection& connection, const Bytes& datagram, double at) {
  std::shared_ptr<FakeDatagramConnection> self;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) {
      // The callback passes only a reference; matching the address finds the shared pointer that
      // last_ needs to keep the connection alive for later sends.
      if (c.get() == &connection) self = c;
    }
    last_ = self;
  }
  // Comes before any decoding, so even a hello gets the version reply and no session starts. The
  // datagram is recorded without a packet.
  if (versionByte) {
    std::lock_guard lock(mutex_);
    heard_.push_back(Heard{at, connection.index(), datagram, std::nullopt, false});
    connection.deliver(Bytes{*versionByte, 6, 0});
    return;
  }
  if (datagram.size() >= 2 && datagram[1] == 1) {  // a plain hello
    auto packet = Wire::decode(datagram);
    {
      // A hello that does not decode is still recorded, with an empty packet. The lock ends here
      // because hello() takes it again.
      std::lock_guard lock(mutex_);
      heard_.push_back(Heard{at, connection.index(), datagram,
                             packet ? std::optional<Packet>(*packet) : std::nullopt, false});
    }
    if (packet) {
      if (const auto* h = std::get_if<HelloBody>(&*packet)) {
        if (auto reply = hello(*h)) connection.deliver(std::move(*reply));
      }
    }
    return;
  }
  std::optional<Packet> opened;
  {
    std::lock_guard lock(mutex_);
    if (channel_) {
      auto p = channel_->open(datagram);
      if (p) opened = std::move(*p);
    }
    // Recorded even without a channel or when opening fails. Such an entry has sealed false, so
    // heard() shows it but packets() skips it.
    heard_.push_back(Heard{at, connection.index(), datagram, opened, opened.has_value()});
  }
  // Has to stay outside the locked block, since send locks the mutex through seal.
  if (opened && answerPings) {
    if (const auto* ping = std::get_if<Ping>(&*opened)) send(Packet{Pong{ping->value}});
  }
}

std::optional<Bytes> FakeHost::answer(const Bytes& helloDatagram) {
  auto packet = Wire::decode(helloDatagram);
  if (!packet) return std::nullopt;
  const auto* h = std::get_if<HelloBody>(&*packet);
  if (h == nullptr) return std::nullopt;
  {
    // There is no connection or clock on this route, so both are recorded as 0. last_ is left
    // alone, so send still goes to the last attached connection heard from.
    std::lock_guard lock(mutex_);
    heard_.push_back(Heard{0, 0, helloDatagram, *packet, false});
  }
  return hello(*h);
}

// Unlike received, this records only what opens and never answers a ping.
std::optional<Packet> FakeHost::open(const Bytes& datagram, double at) {
  std::lock_guard lock(mutex_);
  if (!channel_) return std::nullopt;
  auto p = channel_->open(datagram);
  if (!p) return std::nullopt;
  heard_.push_back(Heard{at, 0, datagram, *p, true});
  return std::move(*p);
}

// Stored state changes only after every handshake step has succeeded, so a refused or broken hello
// leaves the earlier session working.
std::optional<Bytes> FakeHost::hello(const HelloBody& body) {
  std::optional<Handshake> handshake;
  bool pairing = false;
  if (body.mode == HelloBody::Mode::session) {
    // Only session hellos obey answerHellos; pairing depends on code being set.
    if (!answerHellos || body.deviceID != deviceID) return std::nullopt;
    auto made = Handshake::make(Handshake::Role::responder, key, Handshake::sessionPrologue(deviceID), fixedKey);
    if (made) handshake.emplace(std::move(*made));
  } else {
    if (!code) return std::nullopt;
    auto made = Handshake::make(Handshake::Role::responder, code->pairingKey(), Handshake::pairingPrologue(macID),
                                fixedKey);
    if (made) handshake.emplace(std::move(*made));
    pairing = true;
  }
  if (!handshake) return std::nullopt;
  // The order is fixed: the responder reads the hello before it can write its reply, and the
  // channel keys come from the finished exchange.
  auto payload = handshake->readMessage(body.noise);
  if (!payload) return std::nullopt;
  SessionAccept accept;
  accept.sessionID = sessionID;
  accept.macName = macName;
  accept.candidates = candidates;
  accept.ticket = ticket;
  auto reply = handshake->writeMessage(accept.encoded());
  if (!reply) return std::nullopt;
  auto channel = handshake->split(sessionID);
  if (!channel) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    // Installed before the reply is returned, so the client's first sealed datagram after it finds
    // the channel ready.
    channel_.emplace(std::move(*channel));
    pairing_ = pairing;
    // Cleared for both kinds of hello, whereas the candidates and part order of the last session
    // hello survive a pairing.
    resume_.reset();
    // A pairing payload is the bare device name; a session payload is a set of typed parts.
    if (pairing) pairingName_ = std::string(payload->begin(), payload->end());
    if (!pairing) {
      auto parts = decodeParts(*payload);
      if (auto it = parts.find(PayloadPart::resume); it != parts.end()) resume_ = it->second;
      candidatesSeen_.reset();
      if (auto it = parts.find(PayloadPart::candidates); it != parts.end()) candidatesSeen_ = Candidate::decode(it->second);
      partOrder_.clear();
      for (const auto& [type, value] : parts) partOrder_.push_back(static_cast<int>(type));
    }
  }
  return Wire::encode(Packet{HelloReplyBody{std::move(*reply)}});
}

std::vector<FakeHost::Heard> FakeHost::heard() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

std::vector<double> FakeHost::helloTimes() const {
  std::vector<double> out;
  for (const Heard& h : heard()) {
    // Counts hellos that got no reply too, and those given to answer, which show as time 0.
    if (!h.sealed && h.packet && std::holds_alternative<HelloBody>(*h.packet)) out.push_back(h.at);
  }
  return out;
}

std::optional<Bytes> FakeHost::resumeSeen() const {
  std::lock_guard lock(mutex_);
  return resume_;
}
std::optional<std::string> FakeHost::pairingName() const {
  std::lock_guard lock(mutex_);
  return pairingName_;
}
// True for a pairing session as well, and it stays true once a channel exists, because nothing
// here removes one.
bool FakeHost::inSession() const {
  std::lock_guard lock(mutex_);
  return channel_.has_value();
}
bool FakeHost::pairingSession() const {
  std::lock_guard lock(mutex_);
  return channel_.has_value() && pairing_;
}
// Forgets only what was heard; the channel, the last connection and the details of the last hello
// remain.
void FakeHost::clear() {
  std::lock_guard lock(mutex_);
  heard_.clear();
}

std::optional<Bytes> FakeHost::seal(const Packet& packet) {
  std::lock_guard lock(mutex_);
  if (!channel_) return std::nullopt;
  auto sealed = channel_->seal(packet);
  if (!sealed) return std::nullopt;
  return std::move(*sealed);
}

// True means the packet was sealed. If no connection has been heard from, as when the hello came
// through answer, sendRaw drops it and the result is still true.
bool FakeHost::send(const Packet& packet) {
  auto sealed = seal(packet);
  if (!sealed) return false;
  sendRaw(std::move(*sealed));
  return true;
}

void FakeHost::sendRaw(Bytes datagram) {
  std::shared_ptr<FakeDatagramConnection> last;
  {
    std::lock_guard lock(mutex_);
    last = last_;
  }
  if (last) last->deliver(std::move(datagram));
}

}  // namespace qx::testing
