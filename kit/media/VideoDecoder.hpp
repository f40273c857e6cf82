#pragma once
// The controller's HEVC decoder: frame payloads in, BGRA pictures out through the callback,
// synchronously. Parameter sets on key frames (re)build the decoding session; a stream that
// starts without them decodes nothing until the first key frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "platform/video/PixelBuffer.hpp"

namespace qx {

class HevcDecoderSession;

class VideoDecoder {
 public:
  using FrameHandler = std::function<void(PixelBuffer, std::uint64_t)>;
  static constexpr std::size_t maxDecodeTimes = 10'000;

  explicit VideoDecoder(FrameHandler onFrame, int maxPixels = 35'651'584);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // True only when a picture came out (and went to the callback with captureNs).
  bool decode(ByteView data, std::uint64_t captureNs);

  // Milliseconds of each decode that reached the decoder, oldest first.
  const std::vector<double>& decodeMs() const { return decodeMs_; }
  bool isHardware() const { return false; }
  bool hasSession() const { return session_ != nullptr; }
  // Frames refused on the way: bad payloads, bad sets, decoder errors, damaged pictures.
  std::uint64_t badFrames() const { return badFrames_; }

  // For tests: appends a decode time as decode() does, trimming the same way.
  void recordDecodeMs(double ms);

 private:
  FrameHandler onFrame_;
  int maxPixels_;
  std::unique_ptr<HevcDecoderSession> session_;
  std::vector<Bytes> sets_;
  std::vector<double> decodeMs_;
  std::uint64_t badFrames_ = 0;
};

}  // namespace qx
