#include "kit/media/PixelConverter.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace qx {
namespace {

PixelBuffer solid(int w, int h, std::uint32_t bgra) {
  PixelBuffer b = PixelBuffer::allocate(PixelFormat::bgra, w, h);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(b.plane(0) + static_cast<std::ptrdiff_t>(y) * b.stride(0));
    std::fill(row, row + w, bgra);
  }
  return b;
}

TEST(PixelConverter, TargetSizes) {
  struct Case {
    int w, h;
    double scale;
    int ew, eh;
  } cases[] = {
      {1727, 1117, 0.5, 862, 558}, {1280, 800, 0.03, 64, 64}, {1920, 1080, 1.0, 1920, 1080},
      {1920, 1080, 2.0, 1920, 1080}, {1920, 1080, 0.5, 960, 540}, {100, 100, 0.99, 98, 98},
      {65, 65, 0.999, 64, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PixelConverter::targetSize(c.w, c.h, c.scale), std::make_pair(c.ew, c.eh))
        << c.w << "x" << c.h << " at " << c.scale;
  }
}

TEST(PixelConverter, ResultShapeAndStorage) {
  struct Case {
    const char* name;
    PixelFormat format;
    int w, h;
    bool chroma444;
    double scale;
    PixelFormat expectedFormat;
    int ew, eh;
    bool same;
  } cases[] = {
      {"bgra unchanged", PixelFormat::bgra, 320, 200, false, 1.0, PixelFormat::bgra, 320, 200, true},
      {"bgra upscale refused", PixelFormat::bgra, 320, 200, false, 1.5, PixelFormat::bgra, 320, 200, true},
      {"bgra halved stays bgra", PixelFormat::bgra, 320, 200, false, 0.5, PixelFormat::bgra, 160, 100, false},
      {"bgra to 4:4:4", PixelFormat::bgra, 320, 200, true, 1.0, PixelFormat::i444, 320, 200, false},
      {"bgra to 4:4:4 halved", PixelFormat::bgra, 321, 201, true, 0.5, PixelFormat::i444, 160, 100, false},
      {"4:4:4 unchanged", PixelFormat::i444, 128, 96, true, 1.0, PixelFormat::i444, 128, 96, true},
      {"4:2:0 unchanged", PixelFormat::i420, 128, 96, false, 1.0, PixelFormat::i420, 128, 96, true},
      {"4:2:0 to 4:4:4", PixelFormat::i420, 128, 96, true, 1.0, PixelFormat::i444, 128, 96, false},
  };
  for (const Case& c : cases) {
    PixelConverter converter;
    const PixelBuffer source = PixelBuffer::allocate(c.format, c.w, c.h);
    for (int i = 0; i < source.planeCount(); ++i) {
      std::memset(source.plane(i), 0x80, static_cast<std::size_t>(source.stride(i)) * source.planeHeight(i));
    }
    auto out = converter.convert(source, c.chroma444, c.scale);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(out->format(), c.expectedFormat) << c.name;
    EXPECT_EQ(out->width(), c.ew) << c.name;
    EXPECT_EQ(out->height(), c.eh) << c.name;
    EXPECT_EQ(sameStorage(*out, source), c.same) << c.name;
    EXPECT_EQ(converter.poolKeys().empty(), c.same) << c.name;
  }
  // Into the 4:2:0 encoder's format: a picture already in it is handed on as it is.
  PixelConverter converter;
  const PixelBuffer bgra = solid(320, 200, 0xFF808080);
  auto planar = converter.convertTo(bgra, PixelFormat::i420, 0.5);
  ASSERT_TRUE(planar.has_value());
  EXPECT_EQ(planar->format(), PixelFormat::i420);
  EXPECT_EQ(planar->width(), 160);
  auto again = converter.convertTo(*planar, PixelFormat::i420, 1.0);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(sameStorage(*again, *planar));
}

TEST(PixelConverter, KnownColoursInBt709LimitedRange) {
  struct Case {
    const char* name;
    std::uint32_t bgra;
    int y, cb, cr;
  } cases[] = {
      {"white", 0xFFFFFFFF, 235, 128, 128},
      {"black", 0xFF000000, 16, 128, 128},
      {"red", 0xFFFF0000, 63, 102, 240},
      {"green", 0xFF00FF00, 173, 42, 26},
      {"blue", 0xFF0000FF, 32, 240, 118},
  };
  PixelConverter converter;
  for (const Case& c : cases) {
    auto out = converter.convert(solid(64, 64, c.bgra), true, 1.0);
    ASSERT_TRUE(out.has_value()) << c.name;
    const int at = 32 * out->stride(0) + 32;
    EXPECT_NEAR(out->plane(0)[at], c.y, 1) << c.name;
    EXPECT_NEAR(out->plane(1)[32 * out->stride(1) + 32], c.cb, 1) << c.name;
    EXPECT_NEAR(out->plane(2)[32 * out->stride(2) + 32], c.cr, 1) << c.name;
  }
}

TEST(PixelConverter, ReleasedResultComesBackFromItsPool) {
  PixelConverter converter;
  const PixelBuffer source = solid(200, 100, 0xFF336699);
  const std::uint8_t* first = nullptr;
  {
    auto out = converter.convert(source, true, 1.0);
    ASSERT_TRUE(out.has_value());
    first = out->plane(0);
  }
  auto again = converter.convert(source, true, 1.0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->plane(0), first);
  // While one is held, the next conversion needs another buffer.
  auto third = converter.convert(source, true, 1.0);
  ASSERT_TRUE(third.has_value());
  EXPECT_NE(third->plane(0), first);
  EXPECT_FALSE(sameStorage(*third, *again));
}

TEST(PixelConverter, KeepsEightMostRecentlyUsedPools) {
  PixelConverter converter;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(converter.convert(solid(64 + 2 * i, 64, 0xFF000000), true, 1.0).has_value());
  }
  auto keys = converter.poolKeys();
  ASSERT_EQ(keys.size(), 8u);
  EXPECT_EQ(keys.front(), "i444-80x64");
  EXPECT_EQ(keys.back(), "i444-66x64");  // 64x64 was dropped
  // Using the oldest key makes it the newest; the next new key drops the one after it.
  ASSERT_TRUE(converter.convert(solid(66, 64, 0xFF000000), true, 1.0).has_value());
  ASSERT_TRUE(converter.convert(solid(200, 64, 0xFF000000), true, 1.0).has_value());
  keys = converter.poolKeys();
  ASSERT_EQ(keys.size(), 8u);
  EXPECT_EQ(keys[0], "i444-200x64");
  EXPECT_EQ(keys[1], "i444-66x64");
  EXPECT_EQ(keys.back(), "i444-70x64");
}

}  // namespace
}  // namespace qx
