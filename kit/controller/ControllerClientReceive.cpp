// Every datagram of the current link: the version byte, the session start, opening, and each
// packet and control message; the video path from fragments to the decode queue.
#include <algorithm>
#include <chrono>
#include <utility>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"
#include "kit/media/VideoDecoder.hpp"
#include "kit/protocol/Wire.hpp"

namespace qx {

namespace {
// The least time in seconds between two key frame requests on a link, whichever caller asks:
// fragments, the video tick, a backlog or a refused frame.
constexpr double keyframeSpacing = 0.25;
// The age in seconds after which the smallest one-way delay is replaced by the next frame's value,
// even a larger one.
constexpr double owdMemory = 10;
}  // namespace

void ControllerClient::handleDatagram(const std::shared_ptr<Link>& link, ByteView datagram,
                                      const std::optional<PathRace::Path>& path) {
  if (datagram.size() < 2) return;
  if (datagram[0] != QX::version) {
    // Once a session runs, a foreign version byte is ignored, so a stray datagram cannot end it.
    if (link->channel || link->away) return;
    const int hostVersion = datagram[0];
    closeLink(std::nullopt);
    // The count is kept on the client, so it outlives the closed link. The first foreign version
    // leads to a retry; the second blocks further attempts and is reported.
    versionHints_ += 1;
    if (versionHints_ < 2) {
      scheduleRetry();
    } else {
      versionBlocked_ = true;
      emitStatus(status::VersionMismatch{hostVersion});
    }
    return;
  }
  if (!link->channel) {
    sessionStart(link, datagram);
    return;
  }
  auto packet = link->channel->open(datagram);
  if (!packet) return;
  const double t = now();
  // Only a datagram the channel could open counts as a sign of life. Anything else leaves the
  // heartbeat's silence timer running.
  link->lastHeard = t;
  stats_.bytesReceived += static_cast<std::int64_t>(datagram.size());

  if (auto* ping = std::get_if<Ping>(&*packet)) {
    // The value is echoed unchanged, so the sender can measure the round trip on its own clock
    // alone.
    auto sealed = link->channel->seal(Packet{Pong{ping->value}});
    if (!sealed) return;
    if (path && link->away) {
      // The pong goes back on the path its ping came from, so that this path is the one measured.
      awaySend(*link, *sealed, *path);
    } else {
      sendSealed(*link, *sealed);
    }
    return;
  }
  if (auto* pong = std::get_if<Pong>(&*packet)) {
    const double sent = static_cast<double>(pong->value) / 1e9;
    // A pong stamped later than now would give a negative round trip, so it changes nothing.
    if (t < sent) return;
    const double rtt = t - sent;
    if (path) {
      if (!link->away) return;
      awayPathAnswered(*link, *path, rtt * 1000);
      const auto current = awayCurrentPath(*link);
      // Each path's time is recorded above, but only the path in use may change the statistics,
      // the status and the reassembler.
      if (!current || !(*current == *path)) return;
    }
    stats_.rttMs = rtt * 1000;
    emitStatus(status::Connected{link->name, rtt * 1000});
    // A round trip of 50 ms gives a retry after 1.2 × 0.05 + 0.01 = 0.07 s and a patience of 0.28
    // s. Near zero, the floors of 0.02 s and 0.08 s apply.
    const double retryAfter = std::max(1.2 * rtt + 0.01, 0.02);
    link->reassembler.setRetryAfter(retryAfter);
    link->reassembler.setPatience(std::max(4 * retryAfter, 0.08));
    return;
  }
  handlePacket(link, std::move(*packet), t);
}

void ControllerClient::handlePacket(const std::shared_ptr<Link>& link, Packet packet, double t) {
  std::visit(
      [&](auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, DataBody>) {
          link->outbox.ack(p.ack);
        } else if constexpr (std::is_same_v<P, ByeReason>) {
          if (p == ByeReason::goingAway) {
            // The target and the resume secret are kept here, so the client can reconnect and
            // resume.
            linkLost(link);
          } else {
            // With any other reason the target, the resume secret and the pending retry are
            // dropped before the link closes, so nothing leads back to this host.
            target_.reset();
            resume_.reset();
            retry_.reset();
            closeLink(std::nullopt);
            emitStatus(status::EndedByHost{});
          }
        } else if constexpr (std::is_same_v<P, MacState>) {
          // The host may repeat its state; only a change reaches the reader.
          if (!lastMacState_ || *lastMacState_ != p) {
            lastMacState_ = p;
            macState_->push(p);
          }
        } else if constexpr (std::is_same_v<P, VideoFragment>) {
          videoFragment(link, std::move(p), t);
        } else if constexpr (std::is_same_v<P, ControlMessage>) {
          handleControl(link, std::move(p), t);
        }
        // hello, helloReply, grant, and ping/pong (handled above): nothing.
      },
      packet);
}

void ControllerClient::handleControl(const std::shared_ptr<Link>& link, ControlMessage message, double /*t*/) {
  if (auto* displays = std::get_if<Displays>(&message)) {
    HostInfo info = HostInfo::from(*displays);
    if (lastInfo_ && *lastInfo_ == info) return;
    lastInfo_ = info;
    hostInfo_->push(std::move(info));
  } else if (auto* piece = std::get_if<ClipPiece>(&message)) {
    if (auto text = link->clipIn.receive(*piece)) clipboard_->push(std::move(*text));
    // This also holds for a repeated piece of a clip already finished, so a lost acknowledgement
    // is sent again while the text is not published twice.
    if (link->clipIn.finished() && *link->clipIn.finished() == piece->id) {
      sendOnLink(*link, Packet{ControlMessage{ClipAck{piece->id}}});
    }
  } else if (auto* ack = std::get_if<ClipAck>(&message)) {
    link->clipOut.acknowledge(ack->id);
  } else if (auto* resume = std::get_if<qx::Resume>(&message)) {
    // The secret is stored with the target's ID, so without a target there is nothing to tie it
    // to.
    if (target_) resume_.emplace(target_->id, resume->secret);
  }
}

// Feeds one fragment to the reassembler, handles each frame that comes out of it, then asks for
// what is still missing. A single fragment may release several frames.
void ControllerClient::videoFragment(const std::shared_ptr<Link>& link, VideoFragment fragment, double t) {
  auto frames = link->reassembler.receive(std::move(fragment), t);
  for (AssembledFrame& frame : frames) {
    // Checked for each frame, so frames of a link that is no longer current are not decoded.
    if (link_ != link) return;
    if (!frame.keyframe) {
      // The two clocks may disagree, so this value may be negative. Only its distance from the
      // minimum is used, and a constant offset cancels out there.
      const double owd = static_cast<double>(static_cast<std::int64_t>(clock_->nowNs() - frame.captureNs)) / 1e6;
      if (!link->minOwd || owd < *link->minOwd || t - link->minOwdAt > owdMemory) {
        link->minOwd = owd;
        link->minOwdAt = t;
      }
      // A slow average: with an estimate of 0 and a frame 10 ms above the minimum, the result is
      // 0.8 × 0 + 0.2 × 10 = 2 ms.
      link->queueMs = 0.8 * link->queueMs + 0.2 * std::max(owd - *link->minOwd, 0.0);
      stats_.queueMs = link->queueMs;
    }
    // The hook must run first, because the next step moves the frame away.
    if (onFramePayload_) onFramePayload_(frame.data, frame.captureNs);
    decodeFrame(link, std::move(frame));
  }
  if (link_ != link) return;
  sendNacks(link, t);
  stats_.fragmentsMissing = link->reassembler.missing();
  // While a key frame is already being assembled, another request would only add traffic.
  if (link->reassembler.needsKeyframe() && !link->reassembler.assemblingKeyframe()) keyframeRequest(*link, t);
  stats_.framesDropped = link->reassembler.framesDropped();
}

void ControllerClient::sendNacks(const std::shared_ptr<Link>& link, double t) {
  for (Nack& nack : link->reassembler.nacks(t)) {
    stats_.nacksSent += 1;
    sendOnLink(*link, Packet{ControlMessage{std::move(nack)}});
  }
}

void ControllerClient::keyframeRequest(Link& link, double t) {
  if (!link.channel || t - link.lastKeyframeRequest < keyframeSpacing) return;
  auto sealed = link.channel->seal(Packet{ControlMessage{KeyframeRequest{}}});
  if (!sealed) return;
  // The time is noted only after sealing worked, so a failed attempt does not use up the quarter
  // second.
  link.lastKeyframeRequest = t;
  stats_.keyframeRequests += 1;
  sendSealed(link, *sealed);
}

// Hands a frame to the decode queue. The lane's counters tie the two sides together: posted
// numbers the frames, waiting counts those not yet begun, and dropThrough is the highest number to
// be skipped.
void ControllerClient::decodeFrame(const std::shared_ptr<Link>& link, AssembledFrame frame) {
  DecodeLane& lane = *link->decoder;
  if (link->skipToKeyframe) {
    if (!frame.keyframe) {
      stats_.framesSkipped += 1;
      return;
    }
    link->skipToKeyframe = false;
  }
  const std::uint64_t number = ++lane.posted;
  if (lane.waiting.load() >= maxWaitingFrames) {
    // The decoder is behind: drop what waits and start again at a key frame.
    lane.dropThrough.store(number - 1);
    if (!frame.keyframe) {
      stats_.framesSkipped += 1;
      link->skipToKeyframe = true;
      keyframeRequest(*link, now());
      return;
    }
  }
  lane.waiting.fetch_add(1);
  std::weak_ptr<Link> weakLink = link;
  // The job owns the lane, so closing the link cannot destroy the decoder in the middle of a
  // decode.
  std::shared_ptr<DecodeLane> keep = link->decoder;
  auto hop = hop_;
  auto handlerSlot = frameHandler_;
  auto decoded = framesDecoded_;
  auto clock = clock_;
  auto weakSelf = weak();
  const DecoderFactory& factory = makeDecoder_;
  if (!keep->decoder) {
    // Made here, used and destroyed on the decode side only through `keep`.
    keep->decoder = factory([handlerSlot, decoded, clock](PixelBuffer picture, std::uint64_t captureNs) {
      decoded->fetch_add(1);
      const double delayMs = static_cast<double>(static_cast<std::int64_t>(clock->nowNs() - captureNs)) / 1e6;
      FrameHandler handler;
      {
        std::lock_guard lock(handlerSlot->mutex);
        // The handler is copied under the lock and called outside it, so a slow handler does not
        // block whoever replaces it.
        handler = handlerSlot->handler;
      }
      if (handler) handler(picture, delayMs);
    });
  }
  decodeQueue_->async([keep, number, frame = std::move(frame), hop, weakSelf, weakLink]() mutable {
    // Counted down as the job begins, so the frame being decoded is not among those waiting.
    keep->waiting.fetch_sub(1);
    DecodeOutcome outcome = DecodeOutcome::skipped;
    std::optional<double> ms;
    if (number > keep->dropThrough.load() && keep->decoder) {
      auto result = keep->decoder->decode(frame.data, frame.captureNs);
      outcome = result.picture ? DecodeOutcome::picture : DecodeOutcome::refused;
      ms = result.ms;
    }
    // The outcome is posted back, so the statistics and link_ are not touched from the decode
    // side.
    hop->post([weakSelf, weakLink, outcome, ms] {
      if (auto self = weakSelf.lock()) self->decodeFinished(weakLink, outcome, ms);
    });
  });
}

void ControllerClient::decodeFinished(const std::weak_ptr<Link>& weakLink, DecodeOutcome outcome,
                                      std::optional<double> ms) {
  // Counted before the link check, so skipped frames of a closed link are counted too.
  if (outcome == DecodeOutcome::skipped) stats_.framesSkipped += 1;
  auto link = weakLink.lock();
  if (!link || link_ != link) return;
  if (ms) {
    link->decodeMs.push_back(*ms);
    // Past the limit the older half goes in one erase, which avoids shifting the vector for each
    // new time.
    if (link->decodeMs.size() > VideoDecoder::maxDecodeTimes) {
      link->decodeMs.erase(link->decodeMs.begin(),
                           link->decodeMs.begin() + static_cast<std::ptrdiff_t>(link->decodeMs.size() / 2));
    }
  }
  if (outcome == DecodeOutcome::refused) keyframeRequest(*link, now());
}

}  // namespace qx
