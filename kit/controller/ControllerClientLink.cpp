// Opening a link at home: the endpoint, the Noise hello and its repetition, the session start,
// the two session timers and the one publisher of statuses.
#include <algorithm>
#include <utility>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/PayloadParts.hpp"
#include "kit/security/SessionAccept.hpp"

namespace qx {

namespace {
// Seconds of home search with nothing to dial before startLink may go outside.
constexpr double outsideAfter = 1.0;
constexpr double videoInterval = 0.02;
}  // namespace

// The handlers hold only a weak pointer, so a connection's callbacks never keep the client alive.
// The id ties each callback to its connection: connectionChanged drops reports from one that is no
// longer current.
void ControllerClient::armReceive(DatagramConnection& connection, std::uint64_t id) {
  auto weakSelf = weak();
  DatagramConnection::Handlers handlers;
  handlers.state = [weakSelf, id](DatagramConnection::StateChange change) {
    if (auto self = weakSelf.lock()) self->connectionChanged(id, change);
  };
  handlers.datagram = [weakSelf, id](Bytes datagram) {
    if (auto self = weakSelf.lock()) self->dispatchDatagram(id, datagram);
  };
  connection.start(std::move(handlers));
}

void ControllerClient::startLink() {
  retry_.reset();
  // An existing link ends the call here, so at most one attempt runs at a time.
  if (!target_ || link_ || versionBlocked_ || paused_) return;
  const PairedMac target = *target_;
  auto entry = found_.find(target.id);
  // Only a stated version other than 1 stops the attempt; a host that gives none is dialled. No
  // retry is scheduled on this path.
  if (entry != found_.end() && entry->second.version && *entry->second.version != 1) {
    emitStatus(status::VersionMismatch{static_cast<int>(std::clamp<std::int64_t>(
        *entry->second.version, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))});
    return;
  }
  std::optional<Endpoint> browsed;
  if (!settings_.skipHome && entry != found_.end()) browsed = entry->second.endpoint;
  std::vector<Endpoint> candidates;
  if (!settings_.skipHome) {
    if (browsed) candidates.push_back(*browsed);
    if (target.host) {
      if (auto stored = Endpoint::hostPort(*target.host)) candidates.push_back(std::move(*stored));
    }
  }
  const double t = now();
  // With no home address, going outside waits for outsideAfter unless home is skipped. Otherwise
  // odd failure counts go outside: 0 dials home, 1 outside, 2 home.
  if (away_ && target.hostID) {
    const bool outside = candidates.empty() ? (settings_.skipHome || t - searchStarted_ > outsideAfter)
                                            : failures_ % 2 == 1;
    if (outside) {
      startAwayLink(target, *target.hostID);
      return;
    }
  }
  // failures_ does not grow here, so a fresh search looks again every 0.1 s; emitStatus swallows
  // the repeated statuses.
  if (candidates.empty()) {
    if (networkDenied_) {
      emitStatus(status::LocalNetworkDenied{});
    } else if (resumeHeldFor(target)) {
      emitStatus(status::Searching{});
    } else if (t - searchStarted_ > settings_.notFoundAfter) {
      emitStatus(status::NotFound{});
    } else {
      emitStatus(status::Searching{});
    }
    scheduleRetry();
    return;
  }
  // With two candidates, failures 0, 1, 2 pick browsed, stored, browsed.
  const Endpoint endpoint = candidates[static_cast<std::size_t>(failures_) % candidates.size()];
  auto deviceID = hexData(target.deviceID);
  if (!deviceID) {
    // No retry follows: the same stored pairing would fail the same way again.
    emitStatus(status::PairingRejected{});
    return;
  }
  auto handshake = Handshake::make(Handshake::Role::initiator, target.key, Handshake::sessionPrologue(*deviceID));
  if (!handshake) {
    emitStatus(status::PairingRejected{});
    return;
  }
  std::vector<std::pair<PayloadPart, Bytes>> parts;
  if (resumeHeldFor(target)) parts.emplace_back(PayloadPart::resume, resume_->secret);
  Bytes payload = encodeParts(parts);
  auto message = handshake->writeMessage(payload);
  // Done before the failure check, so this buffer, which can hold the resume secret, is zeroed on
  // both paths.
  std::fill(payload.begin(), payload.end(), std::uint8_t{0});
  if (!message) {
    emitStatus(status::PairingRejected{});
    return;
  }
  auto link = std::make_shared<Link>(std::move(*handshake), target.name, t);
  // Encoded once and kept, so every repeat sends identical bytes and the handshake writes its
  // first message only once.
  link->hello = Wire::encode(Packet{HelloBody{HelloBody::Mode::session, *deviceID, std::move(*message)}});
  link->endpoint = endpoint;
  // linkLost reads this to tell a host seen on the network that never answers from one not found.
  link->viaBrowse = browsed && *browsed == endpoint;
  link->decoder = std::make_shared<DecodeLane>();
  link->connection = makeConnection(endpoint);
  link->connectionID = nextConnection_++;
  // Must be set before armReceive and sendHello, since both paths compare against link_ and would
  // ignore this link.
  link_ = link;
  // A rejection or a denial stays visible through later attempts until a session starts or another
  // status replaces it.
  if (!std::holds_alternative<status::PairingRejected>(lastStatus_.value_or(status::Searching{})) && !networkDenied_) {
    emitStatus(status::Connecting{target.name});
  }
  armReceive(*link->connection, link->connectionID);
  sendHello(link, link->connectionID);
}

// Sends, then schedules itself again until the link is replaced or has a channel. The attempt
// timeout is checked only at these moments, so a silent link ends on a hello tick.
void ControllerClient::sendHello(const std::shared_ptr<Link>& link, std::uint64_t connection) {
  if (link_ != link || link->connectionID != connection || link->channel) return;
  const double t = now();
  if (t - link->started > settings_.attemptTimeout) {
    linkLost(link);
    return;
  }
  // Overwritten by each repeat, so sessionStart measures the round trip from the latest hello.
  link->helloSentAt = t;
  link->connection->send(link->hello);
  auto weakSelf = weak();
  std::weak_ptr<Link> weakLink = link;
  queue_->after(settings_.helloInterval, [weakSelf, weakLink, connection] {
    auto self = weakSelf.lock();
    auto l = weakLink.lock();
    if (self && l) self->sendHello(l, connection);
  });
}

void ControllerClient::connectionChanged(std::uint64_t connection, const DatagramConnection::StateChange& change) {
  if (!link_ || link_->connectionID != connection) return;
  switch (change.state) {
    case DatagramConnection::State::waiting:
      if (change.localNetworkDenied) {
        networkDenied_ = true;
        emitStatus(status::LocalNetworkDenied{});
      }
      break;
    case DatagramConnection::State::failed: {
      // The copy matters: linkLost takes a reference and closeLink empties link_, yet linkLost
      // still reads the link afterwards.
      auto link = link_;
      linkLost(link);
      break;
    }
    case DatagramConnection::State::ready:
      break;
  }
}

// Any reply that fails a step is dropped silently, leaving the link without a channel and the
// hellos still repeating.
void ControllerClient::sessionStart(const std::shared_ptr<Link>& link, ByteView datagram) {
  auto packet = Wire::decode(datagram);
  if (!packet) return;
  const auto* reply = std::get_if<HelloReplyBody>(&*packet);
  if (reply == nullptr) return;
  auto payload = link->handshake.readMessage(reply->noise);
  if (!payload) return;
  auto accept = SessionAccept::decode(*payload);
  if (!accept) return;
  auto channel = link->handshake.split(accept->sessionID);
  if (!channel) return;
  const double t = now();
  // From here sendHello stops, and losing a home link counts as losing a session.
  link->channel.emplace(std::move(*channel));
  link->lastHeard = t;
  networkDenied_ = false;
  versionHints_ = 0;
  {
    std::lock_guard lock(latestMutex_);
    // Motion gathered before the session becomes the zero point, so it is not sent.
    link->baseline = latest_.motion;
  }
  if (!accept->macName.empty()) link->name = accept->macName;
  const double rtt = t - link->helloSentAt;
  // A round trip of 0 gives 0.02 s and a patience of 0.08 s; 0.1 s gives 0.13 s and 0.52 s.
  const double retryAfter = std::max(1.2 * rtt + 0.01, 0.02);
  link->reassembler.setRetryAfter(retryAfter);
  link->reassembler.setPatience(std::max(4 * retryAfter, 0.08));
  offlineVisits_ = 0;
  // An outside link leaves before failures_ is cleared, Connected is emitted or the timers start.
  if (link->away) {
    awayStartRace(*link, std::move(accept->candidates), std::move(accept->ticket));
    return;
  }
  failures_ = 0;
  lastMacState_.reset();
  emitStatus(status::Connected{link->name, rtt * 1000});
  sendData(*link);
  if (wantedQuality_) sendOnLink(*link, Packet{ControlMessage{*wantedQuality_}});
  startHeartbeat();
}

void ControllerClient::startHeartbeat() {
  auto weakSelf = weak();
  const double interval = settings_.heartbeatInterval;
  // The first tick comes after one full interval, not at once.
  heartbeat_ = std::make_unique<Timer>(*queue_, interval, interval, 0.05, [weakSelf] {
    if (auto self = weakSelf.lock()) self->heartbeatTick();
  });
  heartbeat_->start();
  startVideoTimer();
}

void ControllerClient::startVideoTimer() {
  auto weakSelf = weak();
  videoTimer_ = std::make_unique<Timer>(*queue_, videoInterval, videoInterval, 0.005, [weakSelf] {
    if (auto self = weakSelf.lock()) self->videoTick();
  });
  videoTimer_->start();
}

void ControllerClient::emitStatus(ConnectionStatus status) {
  // Compares with the last status only, so an earlier one can be published again after a different
  // one.
  if (lastStatus_ && *lastStatus_ == status) return;
  lastStatus_ = status;
  status_->push(std::move(status));
}

}  // namespace qx
