/*
 * Converts and scales pictures between BGRA and planar YCbCr with libswscale. Both convert()
 * overloads end in the PlaneTarget one, which has prepare() build or reuse the cached context and
 * then runs it. With one thread the planes go straight to sws_scale; with more they are wrapped as
 * frames, since the context's threads are reached that way. The context outlives a call, while the
 * frames are emptied after each one and keep no hold on the caller's planes.
 */
#include "platform/video/Scaler.hpp"

#include <sched.h>

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace qx {
namespace {

AVPixelFormat avFormat(PixelFormat f) {
  switch (f) {
    case PixelFormat::bgra:
      return AV_PIX_FMT_BGRA;
    case PixelFormat::i420:
      return AV_PIX_FMT_YUV420P;
    case PixelFormat::i444:
      return AV_PIX_FMT_YUV444P;
  }
  return AV_PIX_FMT_BGRA;
}

// Wraps planes the caller owns as a frame; the buffer reference frees nothing, so swscale
// takes the planes as they are instead of copying them into frames of its own.
void noFree(void*, std::uint8_t*) {}

// On failure the planes wrapped so far stay in f; convert() unrefs both frames whatever the
// outcome.
bool wrap(AVFrame* f, PixelFormat format, int width, int height, const std::uint8_t* const* planes,
          const int* strides, int planeCount, bool readOnly) {
  f->format = avFormat(format);
  f->width = width;
  f->height = height;
  for (int i = 0; i < planeCount; ++i) {
    const bool sub = format == PixelFormat::i420 && i > 0;
    // 4:2:0 chroma has half the rows, rounded up so that an odd last luma row keeps its chroma:
    // 359 rows give 180.
    const int rows = sub ? (height + 1) / 2 : height;
    const std::size_t size = static_cast<std::size_t>(strides[i]) * static_cast<std::size_t>(rows);
    f->buf[i] = av_buffer_create(const_cast<std::uint8_t*>(planes[i]), size, noFree, nullptr,
                                 readOnly ? AV_BUFFER_FLAG_READONLY : 0);
    if (f->buf[i] == nullptr) {
      return false;
    }
    f->data[i] = const_cast<std::uint8_t*>(planes[i]);
    f->linesize[i] = strides[i];
  }
  return true;
}

int planesOf(PixelFormat f) { return f == PixelFormat::bgra ? 1 : 3; }

}  // namespace

int defaultScalerThreads() {
  // A 1080p conversion on one thread takes about half a 60 Hz frame; spread over the cores
  // (at most 8, as the decoder's threads) it fits beside the encoder.
  const int n = affinityCores();
  return n < 8 ? n : 8;
}

int affinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails, for one, when the kernel's CPU mask is larger than cpu_set_t; one thread is then the
  // answer.
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n;
}

Scaler::Scaler() : threads_(defaultScalerThreads()) {}

Scaler::~Scaler() {
  sws_freeContext(context_);
  av_frame_free(&srcFrame_);
  av_frame_free(&dstFrame_);
}

bool Scaler::prepare(PixelFormat srcFormat, int srcW, int srcH, PixelFormat dstFormat, int dstW, int dstH) {
  const Key key{srcFormat, srcW, srcH, dstFormat, dstW, dstH};
  // The thread count is not part of the key; setThreads() clears haveKey_ when it changes, which
  // forces a rebuild here.
  if (haveKey_ && key == key_ && context_ != nullptr) {
    return true;
  }
  // The old context and its key go before the new one is tried, so a failure below leaves nothing
  // that a later call could take for a match.
  sws_freeContext(context_);
  context_ = nullptr;
  haveKey_ = false;
  SwsContext* c = sws_alloc_context();
  if (c == nullptr) {
    return false;
  }
  // Sizes, formats and the thread count must be set before sws_init_context, which builds the
  // scaler from them.
  av_opt_set_int(c, "srcw", srcW, 0);
  av_opt_set_int(c, "srch", srcH, 0);
  av_opt_set_int(c, "src_format", avFormat(srcFormat), 0);
  av_opt_set_int(c, "dstw", dstW, 0);
  av_opt_set_int(c, "dsth", dstH, 0);
  av_opt_set_int(c, "dst_format", avFormat(dstFormat), 0);
  av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
  av_opt_set_int(c, "threads", threads_, 0);
  // Captured BGRA is full range; every YCbCr picture here is BT.709 limited range.
  const bool srcRgb = srcFormat == PixelFormat::bgra;
  const bool dstRgb = dstFormat == PixelFormat::bgra;
  av_opt_set_int(c, "src_range", srcRgb ? 1 : 0, 0);
  av_opt_set_int(c, "dst_range", dstRgb ? 1 : 0, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return false;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // BGRA to BGRA involves no YCbCr matrix, so it is left out. The last three arguments are
  // neutral: brightness 0, and contrast and saturation 1.0 in 16.16 fixed point, which is 1 << 16.
  if (!srcRgb || !dstRgb) {
    sws_setColorspaceDetails(c, bt709, srcRgb ? 1 : 0, bt709, dstRgb ? 1 : 0, 0, 1 << 16, 1 << 16);
  }
  context_ = c;
  key_ = key;
  haveKey_ = true;
  return true;
}

bool Scaler::convert(const PixelBuffer& src, const PixelBuffer& dst) {
  if (dst.empty()) {
    return false;
  }
  PlaneTarget t;
  t.format = dst.format();
  t.width = dst.width();
  t.height = dst.height();
  // Entries beyond the buffer's planes keep the null pointer and zero stride that PlaneTarget
  // starts with.
  for (int i = 0; i < dst.planeCount(); ++i) {
    t.planes[static_cast<std::size_t>(i)] = dst.plane(i);
    t.strides[static_cast<std::size_t>(i)] = dst.stride(i);
  }
  return convert(src, t);
}

bool Scaler::convert(const PixelBuffer& src, const PlaneTarget& dst) {
  if (src.empty() || dst.width <= 0 || dst.height <= 0) {
    return false;
  }
  if (!prepare(src.format(), src.width(), src.height(), dst.format, dst.width, dst.height)) {
    return false;
  }
  const std::uint8_t* srcPlanes[4] = {src.plane(0), src.plane(1), src.plane(2), nullptr};
  const int srcStrides[4] = {src.stride(0), src.stride(1), src.stride(2), 0};
  std::uint8_t* dstPlanes[4] = {dst.planes[0], dst.planes[1], dst.planes[2], nullptr};
  const int dstStrides[4] = {dst.strides[0], dst.strides[1], dst.strides[2], 0};
  if (threads_ <= 1) {
    // sws_scale returns the number of rows written, so zero counts as failure too.
    return sws_scale(context_, srcPlanes, srcStrides, 0, src.height(), dstPlanes, dstStrides) > 0;
  }
  // The context's threads work only through the frame interface (sws_scale runs on one).
  if (srcFrame_ == nullptr) {
    srcFrame_ = av_frame_alloc();
  }
  if (dstFrame_ == nullptr) {
    dstFrame_ = av_frame_alloc();
  }
  if (srcFrame_ == nullptr || dstFrame_ == nullptr) {
    return false;
  }
  // The source is wrapped read-only and the target writable; the target is not wrapped once the
  // source has failed.
  bool ok = wrap(srcFrame_, src.format(), src.width(), src.height(), srcPlanes, srcStrides, planesOf(src.format()), true) &&
            wrap(dstFrame_, dst.format, dst.width, dst.height, dstPlanes, dstStrides, planesOf(dst.format), false);
  ok = ok && sws_scale_frame(context_, dstFrame_, srcFrame_) >= 0;
  // Runs on failure as well: it drops the references to the caller's planes, which may be gone by
  // the next call, and leaves the frame shells ready for reuse.
  av_frame_unref(srcFrame_);
  av_frame_unref(dstFrame_);
  return ok;
}

}  // namespace qx
