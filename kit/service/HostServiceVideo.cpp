// Frames from the source to paced, sealed datagrams: the arrival gate, stream encodes, sharp
// stills, the history for resends, the pacing queue and the bit-rate choice.
#include <algorithm>

#include "kit/protocol/VideoFragment.hpp"
#include "kit/service/HostService.hpp"

namespace qx {

bool HostService::receiving(const Session& session) const {
  return !session.pairing && session.authenticated && session.approved;
}

void HostService::frameArrived(PixelBuffer buffer, std::uint64_t ns) {
  if (!sourceRunning_) return;
  lastFrame_ = LastFrame{buffer, ns};
  frameGeneration_ += 1;
  const int generation = frameGeneration_;
  const auto interval = static_cast<std::uint64_t>(1'000'000'000.0 / ladder_.fps * 0.9);
  if (inFlight_ <= 1 && ns - lastEncodeNs_ >= interval) streamEncode(buffer, ns, false);
  std::weak_ptr<HostService> weak = weak_from_this();
  queue_->after(0.3, [weak, generation] {
    if (auto s = weak.lock()) s->idleFrame(generation);
  });
}

void HostService::streamEncode(const PixelBuffer& buffer, std::uint64_t ns, bool forced) {
  // An unknown sharp-text result is worth one try: the first 4:4:4 keyframe settles it.
  const bool chroma444 = quality_ == Quality::sharpText && sharpTextWorks_.value_or(true);
  // Into the encoder's own format here, so this conversion runs while the encoder's thread is
  // still busy with the previous picture.
  auto converted = converter_.convertTo(buffer, chroma444 ? PixelFormat::i444 : PixelFormat::i420, ladder_.scale);
  if (!converted) return;
  if (!encoder_ || encoder_->width() != converted->width() || encoder_->height() != converted->height() ||
      encoder_->chroma444() != chroma444) {
    encoder_.reset();
    auto made = makeEncoder_(converted->width(), converted->height(), fps.load(),
                             static_cast<int>(ladder_.bitrate), true, chroma444);
    if (made) encoder_ = std::move(*made);
    for (auto& [id, session] : sessions_) session->awaitingKeyframe = true;
    if (!encoder_) return;
  }
  bool keyframe = forced || keyframeNext_;
  for (const auto& [id, session] : sessions_) {
    if (receiving(*session) && session->awaitingKeyframe) keyframe = true;
  }
  keyframeNext_ = false;
  inFlight_ += 1;
  lastEncodeNs_ = ns;
  const bool streamChroma444 = encoder_->chroma444();
  std::weak_ptr<HostService> weak = weak_from_this();
  std::shared_ptr<Hop> hop = hop_;
  encoder_->encode(*converted, ns, keyframe, [weak, hop, streamChroma444](std::optional<VideoEncoder::Frame> frame) {
    hop->post([weak, frame = std::move(frame), streamChroma444]() mutable {
      if (auto s = weak.lock()) s->encoded(std::move(frame), false, streamChroma444);
    });
  });
}

void HostService::idleFrame(int generation) {
  if (generation != frameGeneration_) return;
  if (!lastFrame_ || !sourceRunning_) return;
  const std::uint64_t ns = clock_->nowNs();
  if (quality_ == Quality::balanced && sharpTextWorks_.value_or(true) && targetBitrate_ >= 6'000'000 &&
      inFlight_ == 0) {
    if (sharpStill(lastFrame_->buffer, ns)) return;
  }
  streamEncode(lastFrame_->buffer, ns, true);
}

bool HostService::sharpStill(const PixelBuffer& buffer, std::uint64_t ns) {
  const std::int64_t rate = std::clamp<std::int64_t>(targetBitrate_ * 3, 12'000'000, 40'000'000);
  if (!stillEncoder_ || stillEncoder_->width() != buffer.width() || stillEncoder_->height() != buffer.height()) {
    stillEncoder_.reset();
    auto made = makeEncoder_(buffer.width(), buffer.height(), fps.load(), static_cast<int>(rate), true, true);
    if (!made) return false;
    stillEncoder_ = std::move(*made);
  }
  auto converted = converter_.convert(buffer, true, 1.0);
  if (!converted) return false;
  stillEncoder_->setBitrate(static_cast<int>(rate));
  keyframeNext_ = true;
  stillGeneration_ = frameGeneration_;
  inFlight_ += 1;
  std::weak_ptr<HostService> weak = weak_from_this();
  std::shared_ptr<Hop> hop = hop_;
  stillEncoder_->encode(*converted, ns, true, [weak, hop](std::optional<VideoEncoder::Frame> frame) {
    hop->post([weak, frame = std::move(frame)]() mutable {
      if (auto s = weak.lock()) s->encoded(std::move(frame), true, true);
    });
  });
  return true;
}

void HostService::sendToReceiving(const Displays& displays) {
  for (const auto& [id, session] : sessions_) {
    if (receiving(*session)) send(Packet{ControlMessage{displays}}, *session);
  }
}

void HostService::encoded(std::optional<VideoEncoder::Frame> frame, bool still, bool streamChroma444) {
  inFlight_ -= 1;
  if (!frame) return;
  if (frame->keyframe && (still || streamChroma444)) {
    if (sharpTextWorks_ != frame->chroma444) {
      sharpTextWorks_ = frame->chroma444;
      if (!frame->chroma444 && quality_ == Quality::sharpText) quality_ = Quality::balanced;
      if (auto displays = displaysMessage()) sendToReceiving(*displays);
    }
  }
  if (still) {
    if (stillGeneration_ != frameGeneration_) return;
    stats_.stills += 1;
  } else {
    if (stats_.encodeMs.size() >= encodeMsLimit) {
      stats_.encodeMs.erase(stats_.encodeMs.begin(), stats_.encodeMs.begin() + encodeMsLimit / 2);
    }
    stats_.encodeMs.push_back(frame->encodeMs);
  }
  frameID_ += 1;
  // Kept as packets: every seal, for each session now and for nacks later, reads them in place.
  std::vector<Packet> packets;
  {
    auto fragments = Packetizer::split(frameID_, frame->keyframe, frame->captureNs, std::move(frame->data));
    packets.reserve(fragments.size());
    for (auto& fragment : fragments) packets.emplace_back(std::move(fragment));
  }
  if (historyOrder_.size() >= historyFrames) {
    history_.erase(historyOrder_.front());
    historyOrder_.pop_front();
  }
  historyOrder_.push_back(frameID_);
  const auto& kept = history_[frameID_] = std::move(packets);

  bool anyone = false;
  std::vector<SessionPtr> targets;
  for (const auto& [id, session] : sessions_) {
    if (receiving(*session)) targets.push_back(session);
  }
  for (const auto& session : targets) {
    if (session->awaitingKeyframe && !frame->keyframe) continue;
    if (frame->keyframe) session->awaitingKeyframe = false;
    anyone = true;
    for (const auto& packet : kept) {
      auto sealed = session->channel.seal(packet);
      if (!sealed) continue;
      stats_.bytesSent += static_cast<std::int64_t>(sealed->size());
      pace(session, std::move(*sealed));
    }
  }
  if (anyone) {
    stats_.framesSent += 1;
    if (frame->keyframe) stats_.keyframes += 1;
  }
}

void HostService::pace(const SessionPtr& session, Bytes datagram) {
  if (paceQueue_.size() >= paceQueueLimit) {
    paceQueue_.clear();
    for (auto& [id, s] : sessions_) s->awaitingKeyframe = true;
  }
  paceQueue_.push_back(Paced{session, std::move(datagram)});
  if (pacing_) return;
  pacing_ = true;
  std::weak_ptr<HostService> weak = weak_from_this();
  // One timer for the service's life, started per burst: no timer made and dropped per frame.
  if (!paceTimer_) {
    paceTimer_ = std::make_unique<Timer>(*queue_, 0.001, 0.001, 0.0002, [weak] {
      if (auto s = weak.lock()) s->paceTick();
    });
  }
  paceTimer_->start();
  // The first tick runs as soon as the queue is free, once the caller has queued everything it
  // has (a whole frame): run inline, it would send each datagram as it is added.
  queue_->async([weak] {
    if (auto s = weak.lock(); s && s->pacing_) s->paceTick();
  });
}

void HostService::paceTick() {
  auto budget = static_cast<std::int64_t>(static_cast<double>(targetBitrate_) * 3 * 0.125 / 1000 / 1150);
  if (budget < 7) budget = 6;
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(budget), paceQueue_.size());
  for (std::size_t i = 0; i < count; ++i) {
    Paced item = std::move(paceQueue_.front());
    paceQueue_.pop_front();
    auto it = sessions_.find(item.session->id);
    if (it != sessions_.end() && it->second == item.session) item.session->peer->send(item.data);
  }
  if (paceQueue_.empty()) {
    pacing_ = false;
    paceTimer_->cancel();
  }
}

void HostService::retarget() {
  std::optional<std::int64_t> lowest;
  for (const auto& [id, session] : sessions_) {
    if (!receiving(*session)) continue;
    const std::int64_t target = session->rate.target();
    if (!lowest || target < *lowest) lowest = target;
  }
  const std::int64_t target = lowest.value_or(bitrate.load());
  if (target == targetBitrate_) return;
  targetBitrate_ = target;
  ladder_ = Ladder::forBitrate(target, fps.load());
  if (encoder_) encoder_->setBitrate(static_cast<int>(target));
}

}  // namespace qx
