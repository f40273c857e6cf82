#pragma once
// One libx265 encoder: low latency, no B-frames, no periodic key frames, each picture's quantiser
// chosen by our own rate control (QpControl), so rate changes keep the stream. Not thread-safe:
// the owner calls it from one thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/PixelBuffer.hpp"
#include "platform/video/QpControl.hpp"
#include "platform/video/Scaler.hpp"

struct x265_param;
struct x265_encoder;
struct x265_picture;
struct x265_api;

namespace qx {

struct HevcEncoderSettings {
  int width = 0;
  int height = 0;
  int fps = 60;
  int bitrate = 12'000'000;  // bits per second
  bool chroma444 = false;
};

struct HevcEncodedPicture {
  // NAL units of the picture, each behind its 4-byte big-endian length, parameter sets left out.
  std::vector<std::uint8_t> body;
  bool keyframe = false;       // a NAL of type 16...21 came out
  bool setsChanged = false;    // parameterSets() changed with this picture
};

class HevcEncoderSession {
 public:
  // The error is the failing x265 call's non-zero status, or -1 when no encoder opens.
  static std::expected<std::unique_ptr<HevcEncoderSession>, std::int32_t> open(const HevcEncoderSettings& settings);
  ~HevcEncoderSession();
  HevcEncoderSession(const HevcEncoderSession&) = delete;
  HevcEncoderSession& operator=(const HevcEncoderSession&) = delete;

  // VPS, SPS, PPS without length prefixes, from the headers at open (or a later output).
  const std::vector<std::vector<std::uint8_t>>& parameterSets() const { return sets_; }
  int width() const { return settings_.width; }
  int height() const { return settings_.height; }
  int slices() const { return slices_; }
  PixelFormat internalFormat() const { return settings_.chroma444 ? PixelFormat::i444 : PixelFormat::i420; }

  // A picture of the session's size in bgra, i420 or i444. Nothing for another size, an x265
  // error, or a call that gave no picture out. pts is kept strictly increasing.
  std::optional<HevcEncodedPicture> encode(const PixelBuffer& picture, std::int64_t pts, bool forceKeyframe);

  // New average bit rate, from the next picture on; no key frame.
  void setBitrate(int bitsPerSecond);
  int bitrate() const { return qp_->target(); }

 private:
  HevcEncoderSession() = default;
  std::int32_t start();
  void close();
  bool fill(const PixelBuffer& picture);

  const x265_api* api_ = nullptr;
  x265_param* param_ = nullptr;
  x265_encoder* encoder_ = nullptr;
  x265_picture* picture_ = nullptr;
  HevcEncoderSettings settings_;
  int paddedWidth_ = 0;
  int paddedHeight_ = 0;
  int slices_ = 1;
  std::string pools_;
  std::optional<std::int64_t> lastPts_;
  std::optional<QpControl> qp_;
  bool started_ = false;
  std::vector<std::vector<std::uint8_t>> sets_;
  PixelBuffer staging_;  // padded picture in the internal format, reused
  Scaler scaler_;
};

}  // namespace qx
