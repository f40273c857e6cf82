// Hello admission: repeats, the per-source bucket, session hellos and the handshake reply.
#include <algorithm>
#include <random>

#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/Handshake.hpp"
#include "kit/security/PayloadParts.hpp"
#include "kit/security/SessionAccept.hpp"
#include "kit/service/HostService.hpp"
#include "platform/crypto/Crypto.hpp"

namespace qx {
namespace {

// Answers hello datagrams: a byte-identical repeat gets the stored reply, while anything else pays
// a token, is decoded and takes the pairing or the session path. The session path looks up the
// device's key, reads the hello as handshake responder, makes room among the half-open sessions,
// then sends the reply and files a session in sessions_. Refusals are silent, and the cheap
// lookups come before the handshake work. The maps used here have no lock, so all of it must run
// on the service queue.
Bytes helloKey(const HelloBody& hello) {
  const std::size_t n = std::min<std::size_t>(32, hello.noise.size());
  return Bytes(hello.noise.begin(), hello.noise.begin() + static_cast<std::ptrdiff_t>(n));
}

// The first byte is the lowest: 01 02 03 04 gives 0x04030201. The casts come before the shifts
// because a plain byte promotes to int, where 0x80 << 24 does not fit.
std::uint32_t randomU32() {
  const Bytes b = randomBytes(4);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

bool isLoopbackAddress(const PeerAddress& address) {
  const auto ip = address.ip();
  if (ip.size() == 4) return ip[0] == 127;
  static const std::uint8_t v6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::equal(ip.begin(), ip.end(), v6Loopback);
}

}  // namespace

void HostService::handleHello(ByteView datagram, const PeerPtr& peer) {
  // Compared before a token is taken, so a device that resends because the reply was lost gets the
  // same reply at no cost and no second session is made.
  if (peer->lastHello && std::equal(peer->lastHello->request.begin(), peer->lastHello->request.end(),
                                    datagram.begin(), datagram.end())) {
    peer->send(peer->lastHello->reply);
    return;
  }
  const double t = now();
  // Paid before decoding, so malformed hellos drain the source's bucket as well.
  if (!takeHelloToken(peer->source, t)) return;
  auto packet = Wire::decode(datagram);
  if (!packet) return;
  const auto* hello = std::get_if<HelloBody>(&*packet);
  if (hello == nullptr) return;
  // From here on admit() no longer picks this peer when it needs to free a place.
  peer->decoded = true;
  if (hello->mode == HelloBody::Mode::pairing) {
    pairingHello(*hello, datagram, peer, t);
  } else {
    sessionHello(*hello, datagram, peer, t);
  }
}

// Token bucket per source; an unseen source starts full. With a burst of 5 and 2 tokens a second,
// six hellos at once see five granted and the sixth refused; half a second later 0.5 * 2 = 1 token
// is back and one more passes. A refusal stores the fraction gained so far, so asking too early
// loses nothing.
bool HostService::takeHelloToken(const std::string& source, double t) {
  Bucket bucket{helloBurst_, t};
  if (auto it = buckets_.find(source); it != buckets_.end()) bucket = it->second;
  const double tokens = std::min((t - bucket.updated) * hellosPerSecond_ + bucket.tokens, helloBurst_);
  const bool grant = tokens >= 1;
  buckets_[source] = Bucket{grant ? tokens - 1 : tokens, t};
  return grant;
}

std::uint32_t HostService::newSessionID() const {
  while (true) {
    const std::uint32_t id = randomU32();
    // Zero is never handed out. The caller must file the id before asking for another, since
    // uniqueness is checked against sessions_ alone.
    if (id != 0 && !sessions_.contains(id)) return id;
  }
}

HostService::SessionPtr HostService::makeSession(std::uint32_t id, SecureChannel channel, const PeerPtr& peer,
                                                 double t) {
  // The current target bitrate is the starting point; the controller gets 300 kbit/s and 40 Mbit/s
  // as its limits.
  auto session = std::make_shared<Session>(id, std::move(channel), RateController(bitrate.load(), 300'000, 40'000'000));
  session->inbox = std::make_unique<Inbox>(*gate_);
  session->peer = peer;
  session->lastHeard = t;
  return session;
}

void HostService::sessionHello(const HelloBody& hello, ByteView datagram, const PeerPtr& peer, double t) {
  const Bytes key = helloKey(hello);
  // Catches the same handshake bytes arriving through another peer or in a changed datagram; exact
  // repeats from one peer were answered in handleHello.
  if (auto it = recentHellos_.find(key); it != recentHellos_.end() && t - it->second < helloMemory_) return;

  const std::string deviceID = hexString(hello.deviceID);
  const auto known = known_.find(deviceID);
  if (known == known_.end()) return;

  auto handshake = Handshake::make(Handshake::Role::responder, known->second.key, Handshake::sessionPrologue(hello.deviceID));
  if (!handshake) return;
  auto payload = handshake->readMessage(hello.noise);
  if (!payload) return;

  // Half-open sessions per source, then only the newest half-open one of this device stays.
  std::vector<SessionPtr> pending;
  for (const auto& [id, session] : sessions_) {
    if (!session->authenticated) pending.push_back(session);
  }
  // Counted before this device's older attempts are cleared, so they use up the source's share
  // too: at a limit of 4, a source with four half-open sessions is refused even if all four belong
  // to this device.
  const auto fromSource = std::count_if(pending.begin(), pending.end(),
                                        [&](const SessionPtr& s) { return s->peer->source == peer->source; });
  if (fromSource >= maxPendingPerSource_) return;
  std::vector<SessionPtr> mine;
  for (const auto& s : pending) {
    if (s->isDevice(deviceID)) mine.push_back(s);
  }
  std::stable_sort(mine.begin(), mine.end(),
                   [](const SessionPtr& a, const SessionPtr& b) { return a->lastHeard < b->lastHeard; });
  // The newest stays, because its reply may still be on the way to the device. Heard at 10, 12 and
  // 15, the first two go and the third remains beside the session made below. Erasing comes before
  // the maxSessions test so that the freed places count.
  for (std::size_t i = 0; i + 1 < mine.size(); ++i) sessions_.erase(mine[i]->id);
  if (sessions_.size() >= maxSessions) return;

  const std::uint32_t id = newSessionID();
  SessionAccept accept;
  accept.sessionID = id;
  accept.macName = name_;
  if (peer->outside && outside_) {
    if (outside_->candidates) accept.candidates = outside_->candidates();
    if (outside_->ticket) accept.ticket = outside_->ticket(id);
  }
  auto reply = handshake->writeMessage(accept.encoded());
  if (!reply) return;
  auto channel = handshake->split(id);
  if (!channel) return;
  // Remembered only after the handshake succeeded, so a hello that failed leaves no entry and may
  // be tried again.
  recentHellos_[key] = t;

  const auto parts = decodeParts(*payload);
  std::optional<Bytes> resume;
  if (auto it = parts.find(PayloadPart::resume); it != parts.end()) resume = it->second;
  const Bytes replyBytes = Wire::encode(Packet{HelloReplyBody{*reply}});

  if (resume) {
    // The device wants to resume a session the host has ended. It still gets the handshake reply
    // first, since it needs that to open the sealed bye that follows; no session is filed.
    if (auto endedSecret = ended_.find(deviceID);
        endedSecret != ended_.end() && crypto::constantTimeEqual(*resume, endedSecret->second)) {
      peer->lastHello = Peer::Hello{Bytes(datagram.begin(), datagram.end()), replyBytes};
      peer->send(replyBytes);
      if (auto bye = channel->seal(Packet{ByeReason::endedByHost})) peer->send(*bye);
      return;
    }
  }

  auto session = makeSession(id, std::move(*channel), peer, t);
  session->deviceID = deviceID;
  session->approved = !askFirst_;
  session->resume = resume;
  // authenticated is still false, so the session counts as half-open in the limits above until
  // sessionAuthenticated runs.
  sessions_[id] = session;

  peer->lastHello = Peer::Hello{Bytes(datagram.begin(), datagram.end()), replyBytes};
  peer->send(replyBytes);

  if (peer->outside && outside_) {
    std::vector<PeerAddress> punch;
    if (auto it = parts.find(PayloadPart::candidates); it != parts.end()) {
      if (auto list = Candidate::decode(it->second)) {
        for (const auto& candidate : *list) {
          // A loopback candidate would aim the pings at this machine itself, so it is kept only
          // when the service is loopback-only.
          if (!loopbackOnly_ && isLoopbackAddress(candidate.address)) continue;
          punch.push_back(candidate.address);
        }
      }
    }
    session->punch = std::move(punch);
    session->punchUntil = t + 3;
    punchPass(*session);
  }
  ensureTimer();
}

void HostService::punchPass(Session& session) {
  if (!outside_ || !outside_->send) return;
  // Each address gets its own sealed ping, sent through outside_ and not through the peer, whose
  // send function reaches just the one place the hello came from.
  for (const auto& address : session.punch) {
    auto sealed = session.channel.seal(Packet{Ping{clock_->nowNs()}});
    if (sealed) outside_->send(*sealed, address);
  }
}

}  // namespace qx
