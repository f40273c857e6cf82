#pragma once
// Pixel format conversion and scaling on libswscale. BGRA is full-range sRGB; YCbCr is BT.709
// limited range. One Scaler keeps one cached context and is used from one thread at a time.
#include <array>
#include <cstdint>

#include "platform/video/PixelBuffer.hpp"

struct SwsContext;
struct AVFrame;

namespace qx {

struct PlaneTarget {
  PixelFormat format = PixelFormat::bgra;
  int width = 0;
  int height = 0;
  std::array<std::uint8_t*, PixelBuffer::maxPlanes> planes{};
  std::array<int, PixelBuffer::maxPlanes> strides{};
};

class Scaler {
 public:
  Scaler();
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Converts (and scales) src to fill dst. False when no context can be made for the pair.
  bool convert(const PixelBuffer& src, const PixelBuffer& dst);
  bool convert(const PixelBuffer& src, const PlaneTarget& dst);

  // Number of threads for later contexts (1 = the calling thread only); defaultScalerThreads()
  // unless set.
  void setThreads(int threads) {
    const int n = threads < 1 ? 1 : threads;
    haveKey_ = haveKey_ && n == threads_;
    threads_ = n;
  }

 private:
  bool prepare(PixelFormat srcFormat, int srcW, int srcH, PixelFormat dstFormat, int dstW, int dstH);

  SwsContext* context_ = nullptr;
  AVFrame* srcFrame_ = nullptr;
  AVFrame* dstFrame_ = nullptr;
  int threads_ = 1;
  struct Key {
    PixelFormat srcFormat;
    int srcW, srcH;
    PixelFormat dstFormat;
    int dstW, dstH;
    friend bool operator==(const Key&, const Key&) = default;
  };
  Key key_{};
  bool haveKey_ = false;
};

// The CPU count of this process's affinity mask (at least 1).
int affinityCores();

// Threads a Scaler uses unless told otherwise: the affinity's cores, at most 8.
int defaultScalerThreads();

}  // namespace qx
