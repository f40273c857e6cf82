#include "platform/video/Scaler.hpp"

#include <sched.h>

extern "C" {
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

}  // namespace

int affinityCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1 : n;
}

Scaler::~Scaler() { sws_freeContext(context_); }

bool Scaler::prepare(PixelFormat srcFormat, int srcW, int srcH, PixelFormat dstFormat, int dstW, int dstH) {
  const Key key{srcFormat, srcW, srcH, dstFormat, dstW, dstH};
  if (haveKey_ && key == key_ && context_ != nullptr) {
    return true;
  }
  sws_freeContext(context_);
  context_ = nullptr;
  haveKey_ = false;
  SwsContext* c = sws_alloc_context();
  if (c == nullptr) {
    return false;
  }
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
  return sws_scale(context_, srcPlanes, srcStrides, 0, src.height(), dstPlanes, dstStrides) > 0;
}

}  // namespace qx
