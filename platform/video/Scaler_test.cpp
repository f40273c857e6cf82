#include "platform/video/Scaler.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace qx {
namespace {

// A busy picture: every pixel differs from its neighbours, so a seam between thread bands or
// a chroma row taken from the wrong band shows as a differing byte.
PixelBuffer pattern(PixelFormat format, int w, int h) {
  PixelBuffer b = PixelBuffer::allocate(format, w, h);
  for (int i = 0; i < b.planeCount(); ++i) {
    for (int y = 0; y < b.planeHeight(i); ++y) {
      std::uint8_t* row = b.plane(i) + static_cast<std::ptrdiff_t>(y) * b.stride(i);
      const int bytes = format == PixelFormat::bgra ? b.planeWidth(i) * 4 : b.planeWidth(i);
      for (int x = 0; x < bytes; ++x) {
        row[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + i * 61 + (x * y) / 5) & 0xFF);
      }
    }
  }
  return b;
}

bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
  for (int i = 0; i < a.planeCount(); ++i) {
    const int bytes = a.format() == PixelFormat::bgra ? a.planeWidth(i) * 4 : a.planeWidth(i);
    for (int y = 0; y < a.planeHeight(i); ++y) {
      if (std::memcmp(a.plane(i) + static_cast<std::ptrdiff_t>(y) * a.stride(i),
                      b.plane(i) + static_cast<std::ptrdiff_t>(y) * b.stride(i), static_cast<std::size_t>(bytes)) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Threaded conversion goes through a different libswscale entry point than the one-thread
// call; both must give the same bytes, odd sizes and scaling included.
TEST(Scaler, ThreadedConversionMatchesOneThread) {
  struct Case {
    PixelFormat from;
    int w, h;
    PixelFormat to;
    int tw, th;
  } cases[] = {
      {PixelFormat::bgra, 640, 360, PixelFormat::i420, 640, 360},
      {PixelFormat::bgra, 641, 359, PixelFormat::i420, 641, 359},
      {PixelFormat::bgra, 640, 360, PixelFormat::i444, 640, 360},
      {PixelFormat::bgra, 640, 360, PixelFormat::bgra, 320, 180},
      {PixelFormat::i420, 641, 359, PixelFormat::i444, 641, 359},
      {PixelFormat::i444, 640, 360, PixelFormat::bgra, 640, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(pixelFormatName(c.from)) + "->" + pixelFormatName(c.to) + " " + std::to_string(c.w) +
                 "x" + std::to_string(c.h));
    const PixelBuffer src = pattern(c.from, c.w, c.h);
    Scaler one;
    one.setThreads(1);
    Scaler many;
    many.setThreads(4);
    const PixelBuffer a = PixelBuffer::allocate(c.to, c.tw, c.th);
    const PixelBuffer b = PixelBuffer::allocate(c.to, c.tw, c.th);
    ASSERT_TRUE(one.convert(src, a));
    ASSERT_TRUE(many.convert(src, b));
    EXPECT_TRUE(samePixels(a, b));
    // A second call reuses the context and frames.
    ASSERT_TRUE(many.convert(src, b));
    EXPECT_TRUE(samePixels(a, b));
  }
}

}  // namespace
}  // namespace qx
