// The relay half of the away link: credentials for the host's ticket, the TURN allocation, the
// relayed address told to the host, renewal and the monthly fair-use count.
#include <cmath>

#include "kit/outside/AwayLink.hpp"
#include "kit/outside/OutsideLog.hpp"
#include "kit/protocol/ControlMessage.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/encoding/Base64.hpp"

namespace qx {
namespace {

double renewalTime(double now, double ttl) { return now + ttl - std::min(ttl / 2, AwayLink::renewalLead); }

}  // namespace

std::mutex& AwayLink::fairUseMutex() {
  static std::mutex mutex;
  return mutex;
}

bool AwayLink::relayAllowed() {
  // Read afresh: another link of this process may have relayed meanwhile.
  std::lock_guard lock(fairUseMutex());
  const auto now = options_.wallClock();
  if (auto store = FairUse::openStore(config_.fairUseSuite, *options_.settingsFolder)) {
    fairUse_ = FairUse::load(*store, now);
  }
  FairUse counted = fairUse_;
  counted.add(unsavedRelayed_, now);
  return counted.allows(now);
}

void AwayLink::askRelay() {
  if (!relayAllowed()) {
    emit(RelayLimit{});
    return;
  }
  if (!ticket_) return;
  std::weak_ptr<AwayLink> weak = weak_from_this();
  options_.fetch(config_.rendezvous, {{"ticket", base64Encode(*ticket_)}}, queue_,
                 [weak](std::optional<RendezvousVisit::Credential> credential) {
                   if (auto self = weak.lock()) self->useCredential(std::move(credential));
                 });
}

void AwayLink::useCredential(std::optional<RendezvousVisit::Credential> credential) {
  if (closed_ || !credential) return;
  std::weak_ptr<AwayLink> weak = weak_from_this();
  auto shared = std::make_shared<RendezvousVisit::Credential>(*credential);
  // A server whose name still resolves is not used yet.
  const auto lookup = ServerAddress::lookup(credential->server, queue_, options_.resolve,
                                            [weak, shared](std::optional<PeerAddress> address) {
                                              auto self = weak.lock();
                                              if (self && address && !self->closed_) {
                                                self->adoptCredential(std::move(*shared), *address);
                                              }
                                            });
  if (lookup.address) adoptCredential(std::move(*shared), *lookup.address);
}

void AwayLink::adoptCredential(RendezvousVisit::Credential credential, const PeerAddress& server) {
  auto keep = shared_from_this();
  const double now = queue_.now();
  countFairUse();
  clearTurn();
  turnServer_ = server;
  turnUser_ = credential.username;
  renewAt_ = renewalTime(now, credential.ttl);
  std::weak_ptr<AwayLink> weak = weak_from_this();
  auto turn = options_.makeTurn(credential.username, credential.password, [weak, server](std::span<const std::uint8_t> bytes) {
    if (auto self = weak.lock(); self && self->socket_) self->socket_->send(bytes, server);
  });
  credential_ = std::move(credential);
  turn->onState = [weak](const TurnClient::State& state) {
    if (auto self = weak.lock()) self->relayState(state);
  };
  turn_ = turn;
  relayedCounted_ = 0;
  turn->allocate(now);
}

void AwayLink::relayState(const TurnClient::State& state) {
  const auto* allocated = std::get_if<TurnClient::Allocated>(&state);
  if (!allocated || !turn_ || !race_) return;
  auto keep = shared_from_this();
  // A denying server refuses a whole request for one private address, so only the addresses
  // the race relays to are permitted: IPv4, not home-network ones.
  std::vector<PeerAddress> peers;
  for (const auto& candidate : race_->candidates()) {
    if (candidate.address.isIPv4() && candidate.kind != Candidate::Kind::lan) peers.push_back(candidate.address);
  }
  turn_->permit(peers, queue_.now());
  if (relayAnnounced_ || !seal_) return;
  auto sealed = seal_(Packet{ControlMessage{allocated->relayed}});
  if (!sealed) return;
  relayAnnounced_ = true;
  if (visit_ && visit_->task()) visit_->task()->sendBinary(std::move(*sealed));
}

void AwayLink::relayReceive(const Bytes& datagram) {
  auto keep = shared_from_this();
  auto payload = turn_->receive(datagram, queue_.now());
  if (!payload) return;
  if (race_) race_->addRelayPeer(payload->second);
  emit(Datagram{std::move(payload->first), PathRace::Path::relay(payload->second)});
}

void AwayLink::relayChosen(const PeerAddress& address) {
  if (turn_) turn_->bindChannel(address, queue_.now());
  if (turnUser_) {
    options_.reportUsed(config_.rendezvous, *turnUser_, queue_);
    turnUser_.reset();
  }
}

void AwayLink::relayUpkeep(double now) {
  if (!turn_) return;
  auto turn = turn_;
  turn->tick(now);
  if (!turn_ || !std::holds_alternative<TurnClient::Allocated>(turn_->state())) return;
  const auto current = race_ ? race_->current() : std::nullopt;
  if (!current || !current->isRelay() || renewing_ || now < renewAt_) return;
  renew();
}

void AwayLink::renew() {
  if (!credential_ || !credential_->renew) {
    renewAt_ = std::numeric_limits<double>::infinity();
    return;
  }
  renewing_ = true;
  const std::string token = *credential_->renew;
  std::weak_ptr<AwayLink> weak = weak_from_this();
  options_.fetch(config_.rendezvous, {{"renew", token}}, queue_,
                 [weak, token](std::optional<RendezvousVisit::Credential> answer) {
                   if (auto self = weak.lock()) self->renewed(std::move(answer), token);
                 });
}

void AwayLink::renewed(std::optional<RendezvousVisit::Credential> answer, const std::string& token) {
  renewing_ = false;
  if (closed_ || !credential_ || !credential_->renew || !(*credential_->renew == token)) return;
  const double now = queue_.now();
  if (!answer || !turn_) {
    renewAt_ = now + renewalRetry;
    return;
  }
  if (answer->username != credential_->username) {
    // The allocation only takes its own user name (the server would answer 441 and the relay
    // would die): keep the allocation and the credential, take the new token, try again later.
    outsideLog({{"t", "relay"}, {"event", "renewal-refused"}, {"reason", "another user name"}});
    credential_->renew = answer->renew;
    renewAt_ = now + renewalRetry;
    return;
  }
  turn_->updateCredentials(answer->username, answer->password, now);
  renewAt_ = renewalTime(now, answer->ttl);
  options_.reportUsed(config_.rendezvous, answer->username, queue_);
  credential_ = std::move(*answer);
}

void AwayLink::countFairUse(bool force) {
  if (turn_) {
    const std::int64_t relayed = turn_->relayedBytes();
    if (relayed > relayedCounted_) {
      unsavedRelayed_ += relayed - relayedCounted_;
      relayedCounted_ = relayed;
    }
  }
  if (unsavedRelayed_ == 0) return;
  // Saving writes a file: batched, so a relayed video stream never waits on the disk per tick.
  const double now = queue_.now();
  if (!force && now - lastFairUseSave_ < fairUseSaveInterval) return;
  lastFairUseSave_ = now;
  // Read, add and save under one lock, so overlapping links never overwrite each other's count.
  std::lock_guard lock(fairUseMutex());
  const auto wall = options_.wallClock();
  auto store = FairUse::openStore(config_.fairUseSuite, *options_.settingsFolder);
  if (store) fairUse_ = FairUse::load(*store, wall);
  fairUse_.add(unsavedRelayed_, wall);
  unsavedRelayed_ = 0;
  if (store) fairUse_.save(*store);
}

void AwayLink::clearTurn() {
  if (turn_) turn_->onState = nullptr;
  turn_.reset();
  relayedCounted_ = 0;
}

void AwayLink::closeRelay() {
  if (turn_) turn_->close(queue_.now());
  countFairUse(true);
}

}  // namespace qx
