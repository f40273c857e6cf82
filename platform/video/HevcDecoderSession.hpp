#pragma once
// One libavcodec HEVC decoder opened from an hvcC record, taking length-prefixed bodies as they
// arrive and handing out BGRA pictures. Not thread-safe: the owner calls it from one thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/video/PixelBuffer.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace qx {

class HevcDecoderSession {
 public:
  // HEVC level 6.2's largest picture.
  static constexpr int defaultMaxPixels = 35'651'584;

  using PictureSink = std::function<void(PixelBuffer picture, std::int64_t pts)>;

  // Nothing when libavcodec refuses the record.
  static std::unique_ptr<HevcDecoderSession> open(std::span<const std::uint8_t> hvcC, int maxPixels = defaultMaxPixels);
  ~HevcDecoderSession();
  HevcDecoderSession(const HevcDecoderSession&) = delete;
  HevcDecoderSession& operator=(const HevcDecoderSession&) = delete;

  // Decodes one body (copied once into a padded packet) and hands every good picture to the
  // sink, in BGRA. Returns the number of pictures handed out, or -1 when libavcodec refused the
  // packet. Pictures flagged as damaged are dropped and counted.
  int decode(std::span<const std::uint8_t> body, std::int64_t pts, const PictureSink& sink);

  std::uint64_t damagedPictures() const { return damaged_; }

 private:
  HevcDecoderSession() = default;
  bool toBgra(const AVFrame* frame, PixelBuffer& out);

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int space_ = -1;
  int range_ = -1;
  std::unique_ptr<PixelPool> pool_;
  std::uint64_t damaged_ = 0;
};

}  // namespace qx
