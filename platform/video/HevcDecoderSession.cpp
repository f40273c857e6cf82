/*
 * Turns HEVC packets into BGRA pictures. open() builds a libavcodec context around the hvcC
 * record, decode() sends one body and drains the frames that are ready, and toBgra() converts each
 * frame through swscale into a buffer taken from a pool. Packet, frame, scaler context and pool
 * are kept from call to call, while a picture given to the sink has pixels of its own and no
 * longer depends on the decoder's frame.
 */
#include "platform/video/HevcDecoderSession.hpp"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "platform/video/Scaler.hpp"

namespace qx {

std::unique_ptr<HevcDecoderSession> HevcDecoderSession::open(std::span<const std::uint8_t> hvcC, int maxPixels) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (codec == nullptr || hvcC.empty()) {
    return nullptr;
  }
  // The session owns each allocation from the moment it is made, so every early return below
  // cleans up through the destructor; the libav free functions it calls accept null pointers.
  std::unique_ptr<HevcDecoderSession> s(new HevcDecoderSession());
  s->context_ = avcodec_alloc_context3(codec);
  s->frame_ = av_frame_alloc();
  s->packet_ = av_packet_alloc();
  if (s->context_ == nullptr || s->frame_ == nullptr || s->packet_ == nullptr) {
    return nullptr;
  }
  // libavcodec wants zeroed padding behind the extradata and frees it with its own allocator,
  // hence av_mallocz. extradata_size leaves the padding out.
  auto* extradata = static_cast<std::uint8_t*>(av_mallocz(hvcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (extradata == nullptr) {
    return nullptr;
  }
  std::memcpy(extradata, hvcC.data(), hvcC.size());
  s->context_->extradata = extradata;
  s->context_->extradata_size = static_cast<int>(hvcC.size());
  // Slice threads work on WPP rows inside one picture; frame threads would hold pictures back.
  s->context_->thread_type = FF_THREAD_SLICE;
  s->context_->thread_count = std::min(affinityCores(), 8);
  s->context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  s->context_->max_pixels = maxPixels;
  if (avcodec_open2(s->context_, codec, nullptr) < 0) {
    return nullptr;
  }
  return s;
}

HevcDecoderSession::~HevcDecoderSession() {
  sws_freeContext(sws_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);  // frees the extradata too
}

bool HevcDecoderSession::toBgra(const AVFrame* f, PixelBuffer& out) {
  if (f->width <= 0 || f->height <= 0) {
    return false;
  }
  // A change of picture size in the stream replaces the pool. Pictures already handed out stay
  // valid, because their storage does not depend on the pool object.
  if (!pool_ || pool_->width() != f->width || pool_->height() != f->height) {
    pool_ = std::make_unique<PixelPool>(PixelFormat::bgra, f->width, f->height, 4);
  }
  const auto format = static_cast<AVPixelFormat>(f->format);
  SwsContext* c = sws_getCachedContext(sws_, f->width, f->height, format, f->width, f->height, AV_PIX_FMT_BGRA,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
  // sws_getCachedContext frees the old context when it cannot reuse it, so after a failure sws_
  // must be forgotten or the destructor would free it twice.
  if (c == nullptr) {
    sws_ = nullptr;
    return false;
  }
  const bool fresh = c != sws_;
  sws_ = c;
  // The frame's own colour description; BT.709 limited range where it says nothing.
  int space = SWS_CS_ITU709;
  switch (f->colorspace) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      space = SWS_CS_ITU601;
      break;
    case AVCOL_SPC_FCC:
      space = SWS_CS_FCC;
      break;
    case AVCOL_SPC_SMPTE240M:
      space = SWS_CS_SMPTE240M;
      break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      space = SWS_CS_BT2020;
      break;
    default:
      break;
  }
  const int srcRange = f->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  if (fresh || space != space_ || srcRange != range_) {
    const int* table = sws_getCoefficients(space);
    // The output is full range (1), brightness stays at 0, and contrast and saturation are 1.0 in
    // 16.16 fixed point.
    sws_setColorspaceDetails(c, table, srcRange, table, 1, 0, 1 << 16, 1 << 16);
    space_ = space;
    range_ = srcRange;
  }
  out = pool_->take();
  std::uint8_t* dst[4] = {out.plane(0), nullptr, nullptr, nullptr};
  const int dstStride[4] = {out.stride(0), 0, 0, 0};
  return sws_scale(c, f->data, f->linesize, 0, f->height, dst, dstStride) > 0;
}

int HevcDecoderSession::decode(std::span<const std::uint8_t> body, std::int64_t pts, const PictureSink& sink) {
  // Keeps size plus padding within an int, which is what av_new_packet takes.
  if (body.empty() || body.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    return -1;
  }
  av_packet_unref(packet_);
  if (av_new_packet(packet_, static_cast<int>(body.size())) < 0) {
    return -1;
  }
  std::memcpy(packet_->data, body.data(), body.size());
  packet_->pts = pts;
  if (avcodec_send_packet(context_, packet_) < 0) {
    av_packet_unref(packet_);
    return -1;
  }
  av_packet_unref(packet_);
  int delivered = 0;
  // One packet may give no frame or several. Draining until EAGAIN also leaves the decoder ready
  // to accept the next packet.
  while (true) {
    const int rc = avcodec_receive_frame(context_, frame_);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      // Pictures already given to the sink still count: two delivered and then an error returns 2,
      // not -1.
      return delivered > 0 ? delivered : -1;
    }
    if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
      ++damaged_;
      av_frame_unref(frame_);
      continue;
    }
    PixelBuffer picture;
    const bool converted = toBgra(frame_, picture);
    // The timestamp is read before the unref, which resets the frame's fields.
    const std::int64_t framePts = frame_->pts;
    av_frame_unref(frame_);
    if (!converted) {
      ++damaged_;
      continue;
    }
    ++delivered;
    if (sink) {
      sink(std::move(picture), framePts);
    }
  }
  return delivered;
}

}  // namespace qx
