#pragma once
// HEVC encoder of the host's picture. The interface lets the service run on a fake; make() gives
// the software encoder. encode() returns at once; the completion runs on the encoder's own
// thread exactly once per call.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "kit/media/VideoError.hpp"
#include "kit/protocol/Bytes.hpp"
#include "platform/video/PixelBuffer.hpp"

namespace qx {

class VideoEncoder {
 public:
  struct Frame {
    Bytes data;                    // a frame payload: parameter sets on key frames, then the body
    bool keyframe = false;
    std::uint64_t captureNs = 0;   // as given to encode()
    double encodeMs = 0;           // from the encode() call to the output
    bool chroma444 = false;        // key frames of a 4:4:4 stream only
    friend bool operator==(const Frame&, const Frame&) = default;
  };
  using Completion = std::function<void(std::optional<Frame>)>;

  // Width and height 1...16 384; bitrate in bits per second. realTime is accepted for the
  // caller's sake: the encoder is always tuned for low latency.
  static std::expected<std::unique_ptr<VideoEncoder>, VideoError> make(int width, int height, int fps, int bitrate,
                                                                       bool realTime, bool chroma444);

  virtual ~VideoEncoder() = default;

  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual bool chroma444() const = 0;

  // Queued ahead of later encodes; takes hold from the next picture on, without a key frame.
  virtual void setBitrate(int bitsPerSecond) = 0;

  // A buffer of another size or an unsupported format completes with nothing.
  virtual void encode(PixelBuffer buffer, std::uint64_t captureNs, bool forceKeyframe, Completion completion) = 0;
};

}  // namespace qx
