/*
 * Checks plane geometry, shared storage and pool recycling against real allocations. The layout
 * test writes through every row, so a memory checker can catch a size that disagrees with the
 * offsets, and the pool tests release buffers both before and after their pool is destroyed.
 */
#include "platform/video/PixelBuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

TEST(PixelBuffer, PlaneLayoutPerFormat) {
  // The odd size 33 × 7 exercises the rounding: 4:2:0 chroma must be 17 × 4, not 16 × 3, and no
  // row fills its 64-byte aligned stride exactly.
  struct Case {
    PixelFormat format;
    int w, h;
    int planes;
    int chromaW, chromaH;
  } cases[] = {
      {PixelFormat::bgra, 33, 7, 1, 33, 7},
      {PixelFormat::i420, 33, 7, 3, 17, 4},
      {PixelFormat::i444, 33, 7, 3, 33, 7},
  };
  for (const Case& c : cases) {
    const PixelBuffer b = PixelBuffer::allocate(c.format, c.w, c.h);
    ASSERT_EQ(b.planeCount(), c.planes) << pixelFormatName(c.format);
    EXPECT_GE(b.stride(0), c.format == PixelFormat::bgra ? c.w * 4 : c.w);
    EXPECT_EQ(b.stride(0) % 64, 0);
    for (int i = 1; i < c.planes; ++i) {
      EXPECT_EQ(b.planeWidth(i), c.chromaW);
      EXPECT_EQ(b.planeHeight(i), c.chromaH);
      EXPECT_GE(b.stride(i), c.chromaW);
      // Planes follow each other without overlap.
      EXPECT_GE(b.plane(i), b.plane(i - 1) + static_cast<std::ptrdiff_t>(b.stride(i - 1)) * b.planeHeight(i - 1));
    }
    // Every byte of every plane row is writable (ASan checks the bounds).
    for (int i = 0; i < c.planes; ++i) {
      for (int y = 0; y < b.planeHeight(i); ++y) {
        // Writes the full stride, not just the visible width, so the padding at the end of the
        // last row must be allocated too.
        std::memset(b.plane(i) + static_cast<std::ptrdiff_t>(y) * b.stride(i), 0xAB,
                    static_cast<std::size_t>(b.stride(i)));
      }
    }
  }
  EXPECT_TRUE(PixelBuffer().empty());
  EXPECT_EQ(PixelBuffer().planeCount(), 0);
}

TEST(PixelBuffer, CopiesShareStorage) {
  const PixelBuffer a = PixelBuffer::allocate(PixelFormat::bgra, 4, 4);
  const PixelBuffer copy = a;
  const PixelBuffer other = PixelBuffer::allocate(PixelFormat::bgra, 4, 4);
  EXPECT_TRUE(sameStorage(a, copy));
  EXPECT_FALSE(sameStorage(a, other));
  // Two empty buffers both hold a null owner, yet they do not count as sharing.
  EXPECT_FALSE(sameStorage(PixelBuffer(), PixelBuffer()));
  // A const buffer still gives writable pixels; constness covers the handle, not the memory.
  a.plane(0)[0] = 7;
  EXPECT_EQ(copy.plane(0)[0], 7);
}

TEST(PixelPool, ReusesReleasedBuffersUpToItsLimit) {
  PixelPool pool(PixelFormat::i420, 64, 48, 2);
  std::vector<PixelBuffer> held;
  std::vector<const std::uint8_t*> addresses;
  // All four are held at once, so each take() has to allocate and the addresses differ.
  for (int i = 0; i < 4; ++i) {
    held.push_back(pool.take());
    addresses.push_back(held.back().plane(0));
  }
  EXPECT_EQ(pool.freeCount(), 0u);
  held.clear();
  EXPECT_EQ(pool.freeCount(), 2u);  // two kept, two freed
  const PixelBuffer again = pool.take();
  // The block must be one of the first four, which shows that it came off the shelf; the free
  // count then drops from 2 to 1.
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), again.plane(0)), addresses.end());
  EXPECT_EQ(pool.freeCount(), 1u);
  EXPECT_EQ(again.format(), PixelFormat::i420);
  EXPECT_EQ(again.width(), 64);
  EXPECT_EQ(again.height(), 48);
}

TEST(PixelPool, BuffersOutliveThePool) {
  PixelBuffer kept;
  {
    PixelPool pool(PixelFormat::bgra, 16, 16);
    kept = pool.take();
  }
  kept.plane(0)[0] = 1;  // still valid; freed on release, not returned to a dead pool
  // Dropping the last reference runs the deleter on a closed shelf, which frees the block and then
  // goes away itself.
  kept = PixelBuffer();
}

}  // namespace
}  // namespace qx
