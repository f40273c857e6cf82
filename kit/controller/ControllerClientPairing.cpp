// Pairing from a code: find the host, the pairing hello, the wait for its user, the grant.
#include <utility>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Text.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/SessionAccept.hpp"

namespace qx {

namespace {
// Both the hello resends and, after the answer, the pings run at this spacing, and the deadline is
// only looked at on a tick, so an attempt can end up to 0.3 s late.
constexpr double pairingTickInterval = 0.3;
constexpr double pairingCancelDelay = 0.05;
constexpr std::size_t maxDeviceNameBytes = 64;
}  // namespace

std::future<ControllerClient::PairResult> ControllerClient::pair(PairingCode code, std::string deviceName,
                                                                 std::function<void()> onWaiting) {
  // The promise lives in the shared attempt, and its future is taken before the attempt is posted,
  // since the queue may finish the attempt at once.
  auto attempt = std::make_shared<PairingAttempt>(std::move(code), std::move(deviceName), std::move(onWaiting), 0);
  auto future = attempt->promise.get_future();
  post([attempt](ControllerClient& c) { c.startPairing(attempt); });
  return future;
}

void ControllerClient::startPairing(std::shared_ptr<PairingAttempt> attempt) {
  // The older attempt is resolved before it is replaced. Dropping it unresolved would leave its
  // caller with a broken promise instead of a cancelled result.
  if (pairing_) finishPairing(std::unexpected(PairingError::cancelled));
  attempt->deadline = now() + settings_.pairTimeout;
  pairing_ = std::move(attempt);
  pairingTick(pairing_);
}

void ControllerClient::pairingTick(const std::shared_ptr<PairingAttempt>& attempt) {
  // A timer armed for an attempt that has since ended or been replaced still fires. It stops here,
  // and as it arms no successor its chain of ticks ends.
  if (pairing_ != attempt) return;
  PairingAttempt& a = *attempt;
  const double t = now();
  if (t > a.deadline) {
    // The error tells how far the attempt got: a channel means the host answered but no grant
    // came, a connection alone means hellos went unanswered, and neither means there was no
    // endpoint to dial.
    finishPairing(std::unexpected(a.channel      ? PairingError::denied
                                  : a.connection ? PairingError::noReply
                                                 : PairingError::macNotFound));
    return;
  }
  if (!a.connection) {
    auto entry = found_.find(a.code.macID);
    // Browse results are consulted only until a connection exists. A known foreign version fails
    // the attempt even if the code carries a host address.
    if (entry != found_.end() && entry->second.version && *entry->second.version != 1) {
      finishPairing(std::unexpected(PairingError::versionMismatch));
      return;
    }
    std::optional<Endpoint> endpoint;
    if (a.code.host) endpoint = Endpoint::hostPort(*a.code.host);
    // The address in the code wins; a browsed endpoint is used only when the code gives none.
    if (!endpoint && entry != found_.end()) endpoint = entry->second.endpoint;
    bool dial = false;
    if (endpoint) {
      // This branch ends once a connection exists, so one handshake serves the whole attempt. If
      // any step fails, dial stays false and the next tick tries again.
      auto handshake = Handshake::make(Handshake::Role::initiator, a.code.pairingKey(),
                                       Handshake::pairingPrologue(a.code.macID));
      if (handshake) {
        const std::string name = utf8Prefix(a.deviceName, maxDeviceNameBytes);
        auto message = handshake->writeMessage(
            ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
        if (message) {
          // The encoded hello is kept and resent byte for byte, so a reply to any copy fits the
          // one stored handshake state.
          a.hello = Wire::encode(Packet{HelloBody{HelloBody::Mode::pairing, {}, std::move(*message)}});
          a.handshake.emplace(std::move(*handshake));
          dial = true;
        }
      }
    }
    if (dial) {
      a.connection = makeConnection(*endpoint);
      // dispatchDatagram uses this number to tell the attempt's datagrams from those of the
      // session link.
      a.connectionID = nextConnection_++;
      armReceive(*a.connection, a.connectionID);
    } else {
      startBrowsingOnQueue();
    }
  }
  if (a.channel) {
    auto sealed = a.channel->seal(Packet{Ping{clock_->nowNs()}});
    if (sealed && a.connection) a.connection->send(*sealed);
  } else if (a.connection) {
    // The tick that dials falls through to here, so the first hello leaves without waiting 0.3 s.
    a.connection->send(a.hello);
  }
  auto weakSelf = weak();
  // Weak references keep a pending timer from prolonging the life of the client or the attempt.
  std::weak_ptr<PairingAttempt> weakAttempt = attempt;
  queue_->after(pairingTickInterval, [weakSelf, weakAttempt] {
    auto self = weakSelf.lock();
    auto a = weakAttempt.lock();
    if (self && a) self->pairingTick(a);
  });
}

void ControllerClient::finishPairing(PairResult result) {
  if (!pairing_) return;
  std::shared_ptr<PairingAttempt> a = std::move(pairing_);
  // pairing_ is cleared before the result is set, so a second call finds nothing and the promise
  // is set once.
  pairing_.reset();
  if (a->connection) {
    // Let a last datagram (the bye after a grant) leave first.
    std::shared_ptr<DatagramConnection> connection(std::move(a->connection));
    // The closure owns the connection until the delay has passed.
    queue_->after(pairingCancelDelay, [connection] { connection->cancel(); });
  }
  a->promise.set_value(std::move(result));
}

void ControllerClient::dispatchDatagram(std::uint64_t connection, const Bytes& datagram) {
  if (datagram.size() < 2) return;
  if (pairing_ && pairing_->connectionID == connection) {
    // finishPairing drops pairing_ while pairingDatagram still works on a reference, so this copy
    // keeps the attempt alive until the call returns.
    auto keep = pairing_;
    pairingDatagram(*keep, datagram);
    return;
  }
  if (link_ && link_->connectionID == connection && link_->connection) {
    auto keep = link_;
    handleDatagram(keep, datagram, std::nullopt);
  }
}

void ControllerClient::pairingDatagram(PairingAttempt& a, ByteView datagram) {
  if (datagram[0] != QX::version) {
    if (a.channel) return;
    a.versionHints += 1;
    // One foreign datagram is tolerated and the second ends the attempt. The count belongs to the
    // attempt, so a new one starts from zero.
    if (a.versionHints >= 2) finishPairing(std::unexpected(PairingError::versionMismatch));
    return;
  }
  if (!a.channel) {
    auto packet = Wire::decode(datagram);
    if (!packet) return;
    const auto* reply = std::get_if<HelloReplyBody>(&*packet);
    if (reply == nullptr || !a.handshake) return;
    auto payload = a.handshake->readMessage(reply->noise);
    if (!payload) return;
    auto accept = SessionAccept::decode(*payload);
    if (!accept) return;
    // The split needs the session ID from the decrypted payload, so reading and decoding come
    // first. Until the channel exists, a failed step just returns and the attempt runs on to its
    // deadline.
    auto channel = a.handshake->split(accept->sessionID);
    if (!channel) return;
    a.channel.emplace(std::move(*channel));
    a.macName = accept->macName;
    // The user now has to decide, so the deadline restarts from the answer with the approval time
    // instead of extending the old one.
    a.deadline = now() + settings_.approvalTimeout;
    if (a.onWaiting) a.onWaiting();
    return;
  }
  auto packet = a.channel->open(datagram);
  if (!packet) return;
  if (std::holds_alternative<ByeReason>(*packet)) {
    // Before a grant, a bye with any reason counts as a refusal.
    finishPairing(std::unexpected(PairingError::denied));
    return;
  }
  const auto* grant = std::get_if<PairingGrant>(&*packet);
  if (grant == nullptr) return;
  auto bye = a.channel->seal(Packet{ByeReason::goingAway});
  // The bye must be sent before finishPairing, which takes the connection out of the attempt.
  if (bye && a.connection) a.connection->send(*bye);
  PairedMac mac(a.code.macID, grant->macName.empty() ? a.macName : grant->macName, hexString(grant->deviceID),
                Bytes(grant->key.begin(), grant->key.end()), a.code.host, wallClock_(), grant->hostIDText());
  finishPairing(std::move(mac));
}

}  // namespace qx
