// The pairing window, pairing hellos, the user's answer and the grant.
#include <algorithm>
#include <chrono>

#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Text.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/Handshake.hpp"
#include "kit/security/SessionAccept.hpp"
#include "kit/service/HostService.hpp"

namespace qx {

PairingCode HostService::openPairingOnQueue(std::optional<std::string> address) {
  if (!address) address = Net::primaryAddress();
  std::optional<std::string> host;
  if (address && boundPort_) host = Net::hostPort(*address, *boundPort_);
  PairingCode code = PairingCode::make(macID_, host);
  pairing_ = PairingWindow{code, now() + pairingLifetime_, {}, {}};
  ensureTimer();
  return code;
}

void HostService::closePairingOnQueue() {
  if (!pairing_) return;
  pairing_.reset();
  yield(PairingClosed{});
}

void HostService::pairingHello(const HelloBody& hello, ByteView datagram, const PeerPtr& peer, double t) {
  if (sessions_.size() >= maxSessions) return;
  // Pairing needs the home network whatever the access setting.
  if (!homePeer(*peer)) return;
  if (!pairing_ || pairing_->expires <= t) return;
  const std::size_t n = std::min<std::size_t>(32, hello.noise.size());
  Bytes key(hello.noise.begin(), hello.noise.begin() + static_cast<std::ptrdiff_t>(n));
  if (pairing_->tried.contains(key)) return;
  auto& attempts = pairing_->attempts;
  std::erase_if(attempts, [&](double at) { return t - at > pairingAttemptMemory_; });
  if (attempts.size() >= 5) return;
  attempts.push_back(t);
  pairing_->tried.insert(key);

  const auto psk = pairing_->code.pairingKey();
  auto handshake = Handshake::make(Handshake::Role::responder, psk, Handshake::pairingPrologue(macID_));
  if (!handshake) return;
  auto payload = handshake->readMessage(hello.noise);
  if (!payload) {
    // A wrong code. The fifth within the memory pauses the window: say so, with the time left,
    // rather than let the right code go unanswered without a word.
    if (attempts.size() >= 5) {
      const double oldest = *std::min_element(attempts.begin(), attempts.end());
      yield(PairingPaused{std::max(0.0, oldest + pairingAttemptMemory_ - t)});
    }
    return;
  }
  const std::uint32_t id = newSessionID();
  SessionAccept accept;
  accept.sessionID = id;
  accept.macName = name_;
  auto reply = handshake->writeMessage(accept.encoded());
  if (!reply) return;
  auto channel = handshake->split(id);
  if (!channel) return;

  const ByteView head(payload->data(), std::min<std::size_t>(256, payload->size()));
  std::string deviceName = cleanName(decodeUTF8(head), 64);
  if (deviceName.empty()) deviceName = "Mac";

  auto session = makeSession(id, std::move(*channel), peer, t);
  session->pairing = true;
  session->pairingName = deviceName;
  session->approved = false;
  sessions_[id] = session;
  pairing_.reset();

  const Bytes replyBytes = Wire::encode(Packet{HelloReplyBody{*reply}});
  peer->lastHello = Peer::Hello{Bytes(datagram.begin(), datagram.end()), replyBytes};
  peer->send(replyBytes);

  if (autoApprove_) {
    completePairing(*session, deviceName);
  } else {
    yield(PairingRequest{id, deviceName});
  }
  yield(PairingClosed{});
  ensureTimer();
}

void HostService::answerPairingOnQueue(std::uint32_t sessionID, bool allow) {
  auto it = sessions_.find(sessionID);
  if (it == sessions_.end() || !it->second->pairing || it->second->grant) return;
  SessionPtr session = it->second;
  if (allow) {
    completePairing(*session, session->pairingName);
  } else {
    endSession(sessionID, ByeReason::denied, false);
  }
}

void HostService::completePairing(Session& session, const std::string& name) {
  // The grant goes out only once the device is stored: a controller told it is paired would
  // otherwise be refused after the next start.
  auto refuse = [&](std::string reason) {
    const std::uint32_t id = session.id;
    const std::string shown = session.pairingName;
    endSession(id, ByeReason::denied, false);
    yield(PairingFailed{id, shown, std::move(reason)});
  };
  if (!hostID_) {
    refuse("The host has no identity, so no device can be paired");
    return;
  }
  if (!storeLoaded_) {
    refuse("The allowed devices could not be read, so no new device can be kept");
    return;
  }
  const Bytes idBytes = randomBytes(16);
  const Bytes key = randomBytes(32);
  const std::string id = hexString(idBytes);
  const double unix =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  PairedDevice device(id, name.empty() ? "Mac" : name, key, Date::fromUnix(unix));
  known_[id] = device;
  if (auto saved = saveDevices(); !saved) {
    known_.erase(id);
    refuse(saved.error());
    return;
  }

  PairingGrant grant;
  std::copy(idBytes.begin(), idBytes.end(), grant.deviceID.begin());
  std::copy(key.begin(), key.end(), grant.key.begin());
  grant.hostID = *hostID_;
  grant.macName = name_;
  session.grant = grant;
  session.approved = true;
  send(Packet{grant}, session);
  yield(Paired{device});
}

}  // namespace qx
