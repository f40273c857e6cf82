// What leaves the controller in a session: requests, clipboard text, input and motion with
// their resends, and the bodies of the video and heartbeat ticks.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"
#include "kit/protocol/Text.hpp"

namespace qx {

namespace {

// Text from the application may be any bytes (a script line, a command-line argument); what
// goes out is UTF-8, with each ill-formed sequence read as U+FFFD.
std::string wellFormed(std::string text) {
  // Valid text passes unchanged; only ill-formed text takes the decoding step.
  if (isValidUTF8(text)) return text;
  return decodeUTF8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

namespace {
// A resend tick sends nothing if data left less than 27 ms ago, so fresh input and the resend
// timer do not double the traffic.
constexpr double resendSpacing = 0.027;
constexpr std::size_t textPieceUnits = 20;
// Motion is not acknowledged as events are, so each flush is followed by two repeats, three
// packets in all.
constexpr int motionRepeatCount = 2;

std::uint16_t reportQueueMs(double ms) {
  // Written as a negation so that NaN also becomes 0.
  if (!(ms > 0)) return 0;
  const double rounded = std::round(ms);
  // The clamp comes before the cast, since converting an out-of-range double is undefined: 70000.4
  // gives 65535, and 2.5 rounds to 3.
  return rounded >= 65535 ? std::uint16_t{65535} : static_cast<std::uint16_t>(rounded);
}
}  // namespace

void ControllerClient::selectDisplay(std::uint32_t id) {
  post([id](ControllerClient& c) { c.sendControl(c.link_, SelectDisplay{id}); });
}

void ControllerClient::setQuality(Quality quality) {
  // The wish is stored even without a session, while the second job sends it only if a channel
  // exists.
  post([quality](ControllerClient& c) { c.wantedQuality_ = quality; });
  post([quality](ControllerClient& c) { c.sendControl(c.link_, quality); });
}

void ControllerClient::requestClipboard() {
  post([](ControllerClient& c) { c.sendControl(c.link_, ClipRequest{}); });
}

void ControllerClient::sendClipboard(std::string text) {
  // The text is repaired on the caller's thread, before the job is posted.
  post([text = wellFormed(std::move(text))](ControllerClient& c) {
    if (!c.link_ || !c.link_->channel) return;
    auto link = c.link_;
    // All pieces leave at once; clipOut keeps them, and videoTick sends again those that fall due
    // without an acknowledgement.
    for (ClipPiece& piece : link->clipOut.send(text, c.now())) c.sendOnLink(*link, Packet{ControlMessage{std::move(piece)}});
  });
}

void ControllerClient::sendControl(const std::shared_ptr<Link>& link, const ControlMessage& message) {
  if (!link || !link->channel) return;
  sendOnLink(*link, Packet{message});
}

void ControllerClient::updateMotion(MotionTotals totals) {
  {
    std::lock_guard lock(latestMutex_);
    latest_.motion = totals;
    // Totals are cumulative, so a newer value replaces an older one. While a flush is queued,
    // later calls only update the value and post nothing.
    if (std::exchange(latest_.flushQueued, true)) return;
  }
  post([](ControllerClient& c) { c.flushMotion(); });
}

void ControllerClient::flushMotion() {
  {
    std::lock_guard lock(latestMutex_);
    // The flag is cleared before sendData reads the totals. An update arriving after that read
    // therefore posts its own flush and is not lost.
    latest_.flushQueued = false;
  }
  if (!link_ || !link_->channel) return;
  auto link = link_;
  link->motionRepeats = motionRepeatCount;
  sendData(*link);
  armResend(link);
}

void ControllerClient::sendInput(InputEvent event) {
  MotionTotals motion;
  {
    std::lock_guard lock(latestMutex_);
    // Taken at the time of the call, so the event carries the motion it happened at and not
    // whatever is current once the queue runs.
    motion = latest_.motion;
  }
  std::vector<InputEvent> events;
  if (const auto* text = std::get_if<TextEvent>(&event)) {
    // A text of 45 units becomes events of 20, 20 and 5. An empty text makes no event, though
    // queueEvents still sends a data packet.
    for (std::string& piece : pieces(wellFormed(text->text), textPieceUnits)) events.emplace_back(TextEvent{std::move(piece)});
  } else {
    events.push_back(std::move(event));
  }
  post([events = std::move(events), motion](ControllerClient& c) mutable { c.queueEvents(std::move(events), motion); });
}

void ControllerClient::queueEvents(std::vector<InputEvent> events, MotionTotals motion) {
  if (!link_ || !link_->channel) return;
  auto link = link_;
  // The application's totals outlive a link, so what is sent counts from the link's baseline.
  const MotionTotals relative = motion - link->baseline;
  for (InputEvent& event : events) {
    // A host that never acknowledges must not make the outbox grow without end.
    if (link->outbox.pendingCount() >= maxPendingEvents) {
      stats_.eventsDropped += 1;
      continue;
    }
    link->outbox.push(std::move(event), relative);
  }
  sendData(*link);
  armResend(link);
}

// Sends one packet with the outbox's events and the newest motion. First sends, resends and
// heartbeats all pass through here, so a later packet makes up for a lost one.
void ControllerClient::sendData(Link& link) {
  if (!link.channel) return;
  MotionTotals motion;
  {
    std::lock_guard lock(latestMutex_);
    motion = latest_.motion;
  }
  DataBody body = link.outbox.nextBody(motion - link.baseline);
  body.ack = 0;
  auto sealed = link.channel->seal(Packet{std::move(body)});
  if (!sealed) return;
  link.lastSent = now();
  sendSealed(link, *sealed);
}

void ControllerClient::armResend(const std::shared_ptr<Link>& link) {
  // At most one resend timer runs per link, however many events and flushes ask for it.
  if (link->resendArmed) return;
  link->resendArmed = true;
  auto weakSelf = weak();
  std::weak_ptr<Link> weakLink = link;
  queue_->after(Outbox::resendInterval, [weakSelf, weakLink] {
    auto self = weakSelf.lock();
    auto l = weakLink.lock();
    if (self && l) self->resendTick(l);
  });
}

void ControllerClient::resendTick(const std::shared_ptr<Link>& link) {
  if (link_ != link) return;
  // Cleared before the early return, or the next event could not start the loop again.
  link->resendArmed = false;
  if (!link->outbox.hasPending() && link->motionRepeats <= 0) return;
  // If data left too recently, the tick only re-arms and keeps the motion repeat for later.
  if (now() - link->lastSent >= resendSpacing) {
    if (link->motionRepeats > 0) link->motionRepeats -= 1;
    sendData(*link);
  }
  armResend(link);
}

void ControllerClient::videoTick() {
  if (!link_) return;
  auto link = link_;
  if (link->away) {
    awayTick(*link);
    // awayTick may have changed the current link, and the rest must not work on an old one.
    if (link_ != link) return;
  }
  if (!link->channel) return;
  if (link->away && !awayHasPath(*link)) return;
  const double t = now();
  // Run on the tick as well as on arrival, so that losses are still reported when no fragment
  // comes in.
  sendNacks(link, t);
  stats_.fragmentsMissing = link->reassembler.missing();
  if (link->reassembler.needsKeyframe() && !link->reassembler.assemblingKeyframe()) keyframeRequest(*link, t);
  link->ticks += 1;
  if (link->ticks % 5 == 0) {
    const std::uint32_t received = link->reassembler.received();
    // A changed count is reported every fifth tick and an unchanged one every fiftieth. With ticks
    // 20 ms apart that is 0.1 s and 1 s.
    if (received != link->reportedReceived || link->ticks % 50 == 0) {
      link->reportedReceived = received;
      sendOnLink(*link, Packet{ControlMessage{
                             ReceiverReport{received, link->reassembler.missing(), reportQueueMs(link->queueMs)}}});
    }
  }
  for (ClipPiece& piece : link->clipOut.due(t)) sendOnLink(*link, Packet{ControlMessage{std::move(piece)}});
}

void ControllerClient::heartbeatTick() {
  if (!link_ || !link_->channel) return;
  auto link = link_;
  // The comparison is strict and comes before the ping, so a link found lost sends nothing more.
  if (now() - link->lastHeard > settings_.lostAfter) {
    linkLost(link);
    return;
  }
  // The host echoes this time in its pong, from which handleDatagram computes the round trip.
  sendOnLink(*link, Packet{Ping{clock_->nowNs()}});
  sendData(*link);
}

void ControllerClient::sendOnLink(Link& link, const Packet& packet) {
  if (!link.channel) return;
  auto sealed = link.channel->seal(packet);
  if (!sealed) return;
  sendSealed(link, *sealed);
}

void ControllerClient::sendSealed(Link& link, ByteView sealed) {
  // An away link sends over its chosen path, any other link over its own connection. With neither,
  // the packet is dropped.
  if (link.away) {
    awaySend(link, sealed);
  } else if (link.connection) {
    link.connection->send(sealed);
  }
}

}  // namespace qx
