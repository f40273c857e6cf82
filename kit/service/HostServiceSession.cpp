// Visitors, approval and resume, device operations, session datagrams and control messages.
#include <algorithm>
#include <chrono>

#include "kit/media/Clip.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/service/HostService.hpp"
#include "platform/crypto/Crypto.hpp"

namespace qx {
namespace {

double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Visitors.

HostService::VisitorSnapshot HostService::visitorSnapshot() const {
  VisitorSnapshot snapshot;
  for (const auto& [device, secret] : resumable_) {
    if (auto it = known_.find(device); it != known_.end()) snapshot[device] = Visitor{it->second, false};
  }
  for (const auto& [id, session] : sessions_) {
    if (session->pairing || !session->authenticated || !session->approved) continue;
    if (auto it = known_.find(session->deviceID); it != known_.end()) {
      snapshot[session->deviceID] = Visitor{it->second, true};
    }
  }
  return snapshot;
}

void HostService::reportVisitors(const VisitorSnapshot& before) {
  const auto after = visitorSnapshot();
  for (const auto& [device, visitor] : after) {
    auto old = before.find(device);
    if (old == before.end()) {
      if (visitor.live) yield(Connected{visitor.device});
    } else if (old->second.live && !visitor.live) {
      yield(LinkLost{visitor.device});
    } else if (!old->second.live && visitor.live) {
      yield(Resumed{visitor.device});
    }
  }
  for (const auto& [device, visitor] : before) {
    if (!after.contains(device)) yield(Disconnected{visitor.device});
  }
}

// Sending.

std::size_t HostService::send(const Packet& packet, Session& session) {
  auto sealed = session.channel.seal(packet);
  if (!sealed) return 0;
  session.peer->send(*sealed);
  return sealed->size();
}

MacState HostService::stateFor(const Session& session) const {
  MacState bits = state_;
  if (paused_) bits = bits | MacState::paused;
  if (!session.approved) bits = bits | MacState::waitingForYes;
  return bits;
}

std::optional<Displays> HostService::displaysMessage() const {
  if (!source_) return std::nullopt;
  Displays displays;
  displays.current = source_->display();
  displays.all = source_->displays();
  displays.quality = quality_;
  displays.sharpText = sharpTextWorks_.value_or(false);
  return displays;
}

void HostService::sendDisplays(Session& session) {
  if (auto displays = displaysMessage()) send(Packet{ControlMessage{*displays}}, session);
}

// Approval and resume.

void HostService::sessionAuthenticated(Session& session) {
  auto before = visitorSnapshot();
  session.authenticated = true;
  if (session.pairing) return;
  const std::string device = session.deviceID;

  std::vector<std::uint32_t> others;
  for (const auto& [id, other] : sessions_) {
    if (other.get() != &session && other->isDevice(device)) others.push_back(id);
  }
  for (std::uint32_t id : others) {
    SessionPtr other = sessions_[id];
    sessions_.erase(id);
    if (other->authenticated) other->inbox->reset();
  }

  if (auto secret = resumable_.find(device); secret != resumable_.end()) {
    if (session.resume && crypto::constantTimeEqual(*session.resume, secret->second)) {
      session.approved = true;
    } else {
      // A lost link ends here: this session, even approved from its hello, is a new connection
      // and must not count as its resumption. A device live through another session stays live.
      const auto was = before.find(device);
      const bool wasLive = was != before.end() && was->second.live;
      resumable_.erase(secret);
      if (!wasLive) session.authenticated = false;
      reportVisitors(before);
      before = visitorSnapshot();  // reported once, not again below
      session.authenticated = true;
    }
  }
  const auto known = known_.find(device);
  if (known != known_.end()) {
    known->second.lastSeen = Date::fromUnix(unixNow());
    (void)saveDevices();
  }
  if (!session.approved && known != known_.end()) yield(ConnectRequest{known->second});
  if (session.approved) ensureResumeSecret(session);
  reportVisitors(before);
  send(Packet{stateFor(session)}, session);
  if (session.approved) sendDisplays(session);
  updateVideo();
}

void HostService::approveOnQueue(const std::string& deviceID, bool allow) {
  const auto before = visitorSnapshot();
  std::vector<std::uint32_t> waiting;
  for (const auto& [id, session] : sessions_) {
    if (session->isDevice(deviceID) && !session->approved) waiting.push_back(id);
  }
  for (std::uint32_t id : waiting) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) continue;
    SessionPtr session = it->second;
    if (!allow) {
      endSession(id, ByeReason::denied, false);
      continue;
    }
    session->approved = true;
    session->awaitingKeyframe = true;
    send(Packet{stateFor(*session)}, *session);
    sendDisplays(*session);
    if (session->authenticated) ensureResumeSecret(*session);
  }
  reportVisitors(before);
  updateVideo();
}

void HostService::ensureResumeSecret(Session& session) {
  if (!resumable_.contains(session.deviceID)) resumable_[session.deviceID] = randomBytes(32);
  sendResumeSecret(session);
}

void HostService::sendResumeSecret(Session& session) {
  if (session.pairing) return;
  auto it = resumable_.find(session.deviceID);
  if (it == resumable_.end()) return;
  send(Packet{ControlMessage{Resume{it->second}}}, session);
}

// Device operations.

void HostService::disconnectOnQueue(const std::string& deviceID) {
  const auto before = visitorSnapshot();
  if (auto it = resumable_.find(deviceID); it != resumable_.end()) {
    ended_[deviceID] = it->second;
    resumable_.erase(it);
  }
  std::vector<std::uint32_t> ids;
  for (const auto& [id, session] : sessions_) {
    if (session->isDevice(deviceID)) ids.push_back(id);
  }
  for (std::uint32_t id : ids) endSession(id, ByeReason::endedByHost, false);
  reportVisitors(before);
  updateVideo();
}

void HostService::forgetOnQueue(const std::string& deviceID) {
  const auto before = visitorSnapshot();
  resumable_.erase(deviceID);
  ended_.erase(deviceID);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, session] : sessions_) {
    if (session->isDevice(deviceID)) ids.push_back(id);
  }
  for (std::uint32_t id : ids) endSession(id, ByeReason::endedByHost, false);
  known_.erase(deviceID);
  (void)saveDevices();
  reportVisitors(before);
  updateVideo();
}

void HostService::setStateOnQueue(MacState state) {
  MacState cleared(static_cast<std::uint8_t>(state.rawValue & ~MacState::paused.rawValue));
  if (cleared == state_) return;
  state_ = cleared;
  broadcastState();
}

void HostService::broadcastState() {
  for (const auto& [id, session] : sessions_) {
    if (session->authenticated && !session->pairing) send(Packet{stateFor(*session)}, *session);
  }
}

std::expected<void, std::string> HostService::saveDevices() {
  if (!storeLoaded_) return {};
  std::vector<PairedDevice> list;
  for (const auto& [id, device] : known_) list.push_back(device);
  std::stable_sort(list.begin(), list.end(), [](const PairedDevice& a, const PairedDevice& b) {
    return a.pairedAt.sinceReferenceDate < b.pairedAt.sinceReferenceDate;
  });
  auto saved = store_->save(list);
  if (!saved) {
    std::string text = "The allowed devices could not be saved";
    if (const auto* file = std::get_if<FileError>(&saved.error()); file != nullptr && file->error != 0) {
      text += ": " + std::string(std::strerror(file->error));
    } else if (std::holds_alternative<DeviceStoreUnencodable>(saved.error())) {
      text += ": a date is not a number that can be stored";
    }
    reportFailure(Failure::saveDevices, text);
    return std::unexpected(std::move(text));
  }
  return {};
}

// Session datagrams.

void HostService::sessionDatagram(ByteView datagram, const PeerPtr& peer, double t) {
  const auto id = Wire::sessionID(datagram);
  if (!id) return;
  auto found = sessions_.find(*id);
  if (found == sessions_.end()) return;
  SessionPtr session = found->second;
  const bool otherPath = session->peer != peer;
  if (otherPath) {
    if (access_ == Access::off) return;
    if (access_ == Access::home && !homePeer(*peer)) return;
  }
  auto opened = session->channel.open(datagram);
  if (!opened) return;
  peer->decoded = true;
  const Packet& packet = *opened;
  const bool pingOrPong = std::holds_alternative<Ping>(packet) || std::holds_alternative<Pong>(packet);
  if (otherPath && !peer->isMailbox() && (session->peer->isMailbox() || !pingOrPong)) session->peer = peer;
  session->lastHeard = t;
  session->released = false;
  if (!session->authenticated) {
    sessionAuthenticated(*session);
    // The first packet may have ended this session (a forgotten device, for example).
    auto again = sessions_.find(*id);
    if (again == sessions_.end() || again->second != session) return;
  }

  if (const auto* data = std::get_if<DataBody>(&packet)) {
    if (session->pairing || !session->authenticated || !session->approved) return;
    session->inbox->receive(*data, session->channel.lastCounter(), t);
    if (!data->events.empty()) send(Packet{DataBody{session->inbox->ack(), {}, {}}}, *session);
    if (session->inbox->scrolling()) scheduleScrollIdle(session->id);
  } else if (const auto* ping = std::get_if<Ping>(&packet)) {
    if (auto pong = session->channel.seal(Packet{Pong{ping->value}})) peer->send(*pong);
    if (session->peer == peer) refreshAfterPing(*session);
  } else if (std::holds_alternative<Pong>(packet)) {
    session->punchUntil = 0;
  } else if (const auto* bye = std::get_if<ByeReason>(&packet)) {
    sessionBye(*session, *bye);
  } else if (const auto* control = std::get_if<ControlMessage>(&packet)) {
    if (const auto* relay = std::get_if<PeerAddress>(control)) {
      if (session->pairing || !outside_) return;
      session->punch = {*relay};
      session->punchUntil = t + 3;
      punchPass(*session);
      ensureTimer();
      return;
    }
    if (session->pairing || !session->authenticated || !session->approved) return;
    handleControl(*control, *session, t);
  }
}

void HostService::refreshAfterPing(Session& session) {
  if (session.grant) {
    send(Packet{*session.grant}, session);
    return;
  }
  if (session.pairing) return;
  send(Packet{stateFor(session)}, session);
  if (session.authenticated && session.approved) {
    sendDisplays(session);
    sendResumeSecret(session);
  }
}

void HostService::sessionBye(Session& session, ByeReason reason) {
  const auto before = visitorSnapshot();
  if (reason != ByeReason::goingAway && !session.pairing) resumable_.erase(session.deviceID);
  endSession(session.id, std::nullopt, false);
  reportVisitors(before);
  updateVideo();
}

void HostService::scheduleScrollIdle(std::uint32_t sessionID) {
  std::weak_ptr<HostService> weak = weak_from_this();
  queue_->after(Inbox::scrollIdle + 0.01, [weak, sessionID] {
    auto s = weak.lock();
    if (!s) return;
    auto it = s->sessions_.find(sessionID);
    if (it == s->sessions_.end()) return;
    it->second->inbox->tick(s->now());
  });
}

// Control messages.

void HostService::handleControl(const ControlMessage& message, Session& session, double t) {
  if (const auto* report = std::get_if<ReceiverReport>(&message)) {
    session.rate.update(*report, t);
    retarget();
  } else if (const auto* nack = std::get_if<Nack>(&message)) {
    if (session.awaitingKeyframe) return;
    auto it = history_.find(nack->frameID);
    if (it == history_.end()) return;
    stats_.nacks += 1;
    const auto& fragments = it->second;
    std::vector<const Packet*> chosen;
    if (nack->missing.empty()) {
      for (const auto& f : fragments) chosen.push_back(&f);
    } else {
      for (std::uint16_t index : nack->missing) {
        if (index < fragments.size()) chosen.push_back(&fragments[index]);
      }
    }
    SessionPtr self = sessions_[session.id];
    for (const auto* fragment : chosen) {
      auto sealed = session.channel.seal(*fragment);
      if (!sealed) continue;
      stats_.resent += 1;
      pace(self, std::move(*sealed));
    }
  } else if (const auto* quality = std::get_if<Quality>(&message)) {
    Quality q = *quality;
    if (q == quality_) return;
    if (q == Quality::sharpText && sharpTextWorks_ == false) q = Quality::balanced;
    quality_ = q;
    if (auto displays = displaysMessage()) sendToReceiving(*displays);
    if (lastFrame_ && inFlight_ == 0) idleFrame(frameGeneration_);
  } else if (const auto* select = std::get_if<SelectDisplay>(&message)) {
    if (!source_) return;
    const auto all = source_->displays();
    if (std::none_of(all.begin(), all.end(), [&](const DisplayInfo& d) { return d.id == select->id; })) return;
    if (source_->display() == select->id) return;
    source_->setDisplay(select->id);
    gate_->withInner([&](InputSink& inner, bool) { inner.setDisplay(select->id); });
    for (const auto& [id, s] : sessions_) {
      if (receiving(*s)) s->awaitingKeyframe = true;
    }
    if (auto displays = displaysMessage()) sendToReceiving(*displays);
  } else if (const auto* piece = std::get_if<ClipPiece>(&message)) {
    if (auto text = session.clipIn.receive(*piece)) {
      gate_->withInner([&](InputSink& inner, bool paused) {
        if (!paused) inner.setClipboard(*text);
      });
    }
    if (session.clipIn.finished() == piece->id) send(Packet{ControlMessage{ClipAck{piece->id}}}, session);
  } else if (const auto* ack = std::get_if<ClipAck>(&message)) {
    session.clipOut.acknowledge(ack->id);
  } else if (std::holds_alternative<KeyframeRequest>(message)) {
    session.awaitingKeyframe = true;
    if (lastFrame_ && inFlight_ == 0) streamEncode(lastFrame_->buffer, lastFrame_->ns, true);
  } else if (std::holds_alternative<ClipRequest>(message)) {
    std::string text = gate_->withInner([](InputSink& inner, bool paused) -> std::string {
      if (paused) return {};
      return inner.clipboardText().value_or("");
    });
    const auto pieces = session.clipOut.send(text, t);
    SessionPtr self = sessions_[session.id];
    for (const auto& p : pieces) {
      if (auto sealed = session.channel.seal(Packet{ControlMessage{p}})) pace(self, std::move(*sealed));
    }
    ensureTimer();
  }
}

}  // namespace qx
