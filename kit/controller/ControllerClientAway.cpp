// The attempt from outside the home network: the unlock, the link over AwayLinkPort, the hello
// with the controller's candidates, the time-out, and the port's events.
#include <utility>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/PayloadParts.hpp"

namespace qx {

void ControllerClient::startAwayLink(const PairedMac& target, const std::string& hostID) {
  // The unlock is needed only if a callback is set, it has not been granted since the last
  // connect, and no resume secret is held for this host.
  if (away_->authorize && !awayUnlocked_ && !resumeHeldFor(target)) {
    // A retry that arrives while the question is open must not ask it a second time.
    if (unlocking_) return;
    unlocking_ = true;
    auto weakSelf = weak();
    auto hop = hop_;
    away_->authorize([weakSelf, hop, target](bool granted) {
      // The answer may come on another thread, so it crosses to the queue through the hop, which
      // does not keep the client alive. The target travels along so that unlockFinished can tell
      // whether it is still the wanted one.
      hop->post([weakSelf, target, granted] {
        if (auto self = weakSelf.lock()) self->unlockFinished(target, granted);
      });
    });
    return;
  }
  auto deviceID = hexData(target.deviceID);
  // An ID that is not valid hex would fail the same way next time, so this reports a status and
  // schedules no retry. The same holds for a handshake that cannot be built.
  if (!deviceID) {
    emitStatus(status::PairingRejected{});
    return;
  }
  auto handshake = Handshake::make(Handshake::Role::initiator, target.key, Handshake::sessionPrologue(*deviceID));
  if (!handshake) {
    emitStatus(status::PairingRejected{});
    return;
  }
  auto made = makeAwayLink_(*away_, hostID, *queue_);
  if (!made || !*made) {
    // Failing to make the port may pass, so it counts as a failed attempt and is retried.
    failures_ += 1;
    scheduleRetry();
    return;
  }
  auto link = std::make_shared<Link>(std::move(*handshake), target.name, now());
  link->away = std::move(*made);
  link->decoder = std::make_shared<DecodeLane>();
  // Set before the callbacks are wired, because they ignore a link that is not the current one,
  // and the port may report from inside a call.
  link_ = link;
  // The link owns the port and the port holds these closures, so a strong reference would form a
  // cycle that is never freed.
  std::weak_ptr<Link> weakLink = link;
  auto weakSelf = weak();
  link->away->setSeal([weakLink](const Packet& packet) -> std::optional<Bytes> {
    auto l = weakLink.lock();
    // Nothing can be sealed until the handshake has given the link its channel.
    if (!l || !l->channel) return std::nullopt;
    auto sealed = l->channel->seal(packet);
    if (!sealed) return std::nullopt;
    return std::move(*sealed);
  });
  link->away->setDirectBlockedUntil(settings_.awayDirectBlockedUntil);
  link->away->setOnEvent([weakSelf, weakLink](const AwayLinkPort::Event& event) {
    auto self = weakSelf.lock();
    auto l = weakLink.lock();
    if (self && l) self->awayEvent(l, event);
  });
  // A rejected pairing stays on show while further attempts run, instead of flickering back to
  // Connecting.
  if (!std::holds_alternative<status::PairingRejected>(lastStatus_.value_or(status::Searching{}))) {
    emitStatus(status::Connecting{target.name});
  }
  startVideoTimer();
  link->away->gather([weakSelf, weakLink, target, deviceID = *deviceID](std::vector<Candidate> candidates) {
    auto self = weakSelf.lock();
    auto l = weakLink.lock();
    if (self && l) self->sendAwayHello(l, target, deviceID, candidates);
  });
  // The gather callback may run at once, and the visit it opens may already have ended this link.
  // A time-out would then be pointless.
  if (link_ != link) return;
  queue_->after(settings_.awayTimeout, [weakSelf, weakLink] {
    auto self = weakSelf.lock();
    auto l = weakLink.lock();
    if (self && l) self->awayTimedOut(l);
  });
}

void ControllerClient::unlockFinished(const PairedMac& mac, bool granted) {
  // Cleared even when the answer is for a host no longer wanted, or no later attempt could ask
  // again.
  unlocking_ = false;
  if (!target_ || !(*target_ == mac)) return;
  if (granted) {
    awayUnlocked_ = true;
    startLink();
    return;
  }
  // Dropping the target keeps a refusal from leading to another attempt and another question.
  target_.reset();
  emitStatus(status::AwayRefused{refusal::NotUnlocked{}});
}

void ControllerClient::sendAwayHello(const std::shared_ptr<Link>& link, const PairedMac& target, const Bytes& deviceID,
                                     const std::vector<Candidate>& candidates) {
  // Gathering can finish after the link was replaced or closed.
  if (link_ != link || !link->away) return;
  std::vector<std::pair<PayloadPart, Bytes>> parts;
  parts.emplace_back(PayloadPart::candidates, Candidate::encode(candidates));
  // The secret goes inside the handshake payload, and only to the host that gave it.
  if (resume_ && resume_->macID == target.id) parts.emplace_back(PayloadPart::resume, resume_->secret);
  Bytes payload = encodeParts(parts);
  auto message = link->handshake.writeMessage(payload);
  std::fill(payload.begin(), payload.end(), std::uint8_t{0});
  // The link stays in place without a hello, and awayTimedOut later treats it as lost.
  if (!message) return;
  link->hello = Wire::encode(Packet{HelloBody{HelloBody::Mode::session, deviceID, std::move(*message)}});
  // Recorded before the visit opens, since the Connected status measures from here.
  link->helloSentAt = now();
  link->away->openVisit(link->hello);
}

void ControllerClient::awayTimedOut(const std::shared_ptr<Link>& link) {
  if (link_ != link) return;
  // A chosen path is what meets the deadline. A link with a channel but no path is still given up.
  if (link->away && link->away->currentPath()) return;
  linkLost(link);
}

void ControllerClient::awayEvent(const std::shared_ptr<Link>& link, const AwayLinkPort::Event& event) {
  if (link_ != link) return;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AwayLinkPort::Mailbox>) {
          // Mailbox bytes came over no raced path, so there is none to pass on.
          handleDatagram(link, e.bytes, std::nullopt);
        } else if constexpr (std::is_same_v<E, AwayLinkPort::Datagram>) {
          handleDatagram(link, e.bytes, e.path);
        } else if constexpr (std::is_same_v<E, AwayLinkPort::Chosen>) {
          // A running heartbeat means the session was already announced, so a path chosen later,
          // such as after a migration, does not report Connected again.
          if (!link->channel || heartbeat_) return;
          const double t = now();
          // Silence is counted from now, so the time spent finding a path does not make the link
          // look lost.
          link->lastHeard = t;
          failures_ = 0;
          lastMacState_.reset();
          // The figure spans everything from hello to chosen path: sent at 20.0 s and chosen at
          // 20.35 s gives 350 ms.
          emitStatus(status::Connected{link->name, (t - link->helloSentAt) * 1000});
          sendData(*link);
          // The wish outlives the link, so each new away session is told of it again.
          if (wantedQuality_) sendOnLink(*link, Packet{ControlMessage{*wantedQuality_}});
          startHeartbeat();
        } else if constexpr (std::is_same_v<E, AwayLinkPort::Refused>) {
          if (e.refusal) {
            if (const auto* busy = std::get_if<RendezvousVisit::Busy>(&*e.refusal)) {
              // Copied first, because closing the link may free the event that busy points into.
              const double retryAfter = busy->retryAfter;
              // With no target left, the client does not try again by itself. The other refusals
              // go on to linkLost below.
              target_.reset();
              closeLink(std::nullopt);
              emitStatus(status::AwayRefused{refusal::Busy{retryAfter}});
              return;
            }
            // Offline answers are counted apart from other failures, then handled as a lost link.
            if (std::holds_alternative<RendezvousVisit::Offline>(*e.refusal)) offlineVisits_ += 1;
          }
          linkLost(link);
        } else if constexpr (std::is_same_v<E, AwayLinkPort::RelayLimit>) {
          // Ends the attempt as a busy refusal does: target dropped, link closed, and the status
          // sent last so that it is the one that stands.
          target_.reset();
          closeLink(std::nullopt);
          emitStatus(status::AwayRefused{refusal::RelayLimit{}});
        }
      },
      event);
}

std::optional<Route> awayRoute(const Link& link) {
  auto path = awayCurrentPath(link);
  if (!path) return std::nullopt;
  return path->isRelay() ? Route::relay : Route::direct;
}

bool awayHasPath(const Link& link) { return awayCurrentPath(link).has_value(); }

// Empty both for a home link and for an away link with no path yet, so callers that must tell them
// apart check link.away.
std::optional<PathRace::Path> awayCurrentPath(const Link& link) {
  if (!link.away) return std::nullopt;
  return link.away->currentPath();
}

void awayMigrate(Link& link) {
  if (link.away) link.away->migrate();
}
// The port picks the path here; the overload below sends on the one the caller names. On a home
// link both do nothing.
void awaySend(Link& link, ByteView sealed) {
  if (link.away) link.away->send(sealed);
}
void awaySend(Link& link, ByteView sealed, const PathRace::Path& path) {
  if (link.away) link.away->send(sealed, path);
}
void awayTick(Link& link) {
  if (link.away) link.away->tick();
}
void awayClose(Link& link) {
  // Held: close() may report from inside itself, and the report must not free the port under it.
  if (auto away = link.away) away->close();
}
void awayPathAnswered(Link& link, const PathRace::Path& path, double rttMs) {
  if (link.away) link.away->pathAnswered(path, rttMs);
}
// The candidates and ticket are handed over to the port. A home link has no port, so they are
// dropped.
void awayStartRace(Link& link, std::vector<Candidate> candidates, std::optional<Bytes> ticket) {
  if (link.away) link.away->startRace(std::move(candidates), std::move(ticket));
}

}  // namespace qx
