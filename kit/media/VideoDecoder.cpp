/*
 * Unpacks a frame payload, opens a new session when its parameter sets differ from the current
 * ones, and decodes the body into pictures for the callback. Each check ahead of the decoder that
 * fails counts one bad frame and returns before a decode time is recorded. A key frame with
 * working sets brings decoding back after a refusal.
 */
#include "kit/media/VideoDecoder.hpp"

#include <chrono>

#include "kit/media/FramePayload.hpp"
#include "kit/media/HevcFormat.hpp"
#include "platform/video/HevcDecoderSession.hpp"

namespace qx {
namespace {
constexpr std::uint64_t ptsModulus = 0x7FFFFFFFFFFFFFFFull;  // 2^63 - 1
}

VideoDecoder::VideoDecoder(FrameHandler onFrame, int maxPixels) : onFrame_(std::move(onFrame)), maxPixels_(maxPixels) {}

VideoDecoder::~VideoDecoder() = default;

void VideoDecoder::recordDecodeMs(double ms) {
  decodeMs_.push_back(ms);
  if (decodeMs_.size() > maxDecodeTimes) {
    // Dropping 5000 at once keeps the costly shift of a vector's front rare.
    decodeMs_.erase(decodeMs_.begin(), decodeMs_.begin() + 5000);
  }
}

bool VideoDecoder::decode(ByteView data, std::uint64_t captureNs) {
  auto payload = FramePayload::unpack(data);
  if (!payload || payload->body.empty()) {
    ++badFrames_;
    return false;
  }
  if (!payload->parameterSets.empty() && payload->parameterSets != sets_) {
    // New sets replace the session; when they do not build, nothing of the old one is kept.
    session_.reset();
    // Without this, a return to the old sets would look unchanged and leave no session.
    sets_.clear();
    auto record = HevcFormat::hvcC(payload->parameterSets);
    if (!record) {
      ++badFrames_;
      return false;
    }
    session_ = HevcDecoderSession::open(*record, maxPixels_);
    if (!session_) {
      ++badFrames_;
      return false;
    }
    sets_ = std::move(payload->parameterSets);
  }
  if (!session_) {
    ++badFrames_;
    return false;
  }
  if (!HevcFormat::validNalLengths(payload->body)) {
    ++badFrames_;
    return false;
  }
  const auto pts = static_cast<std::int64_t>(captureNs % ptsModulus);
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t damagedBefore = session_->damagedPictures();
  const int pictures = session_->decode(payload->body, pts, [&](PixelBuffer picture, std::int64_t framePts) {
    // For 2^64 - 1 the remainder is 1; a picture stamped 1 gets the full capture time back.
    const std::uint64_t ns = framePts == pts ? captureNs : static_cast<std::uint64_t>(framePts);
    if (onFrame_) {
      onFrame_(std::move(picture), ns);
    }
  });
  recordDecodeMs(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  // A damaged picture counts as bad, yet it was delivered and still returns true.
  if (pictures <= 0 || session_->damagedPictures() != damagedBefore) {
    badFrames_ += 1;
  }
  return pictures > 0;
}

}  // namespace qx
