/*
 * Checks how frames are cut into fragments and who owns the bytes afterwards. Each test builds a
 * frame with pattern, splits it, and either joins the payloads again or compares two splits of the
 * same bytes. Sizes sit on both sides of the piece and frame limits, and the last two tests check
 * that buffers are shared and outlive the caller's frame.
 */
#include "kit/protocol/VideoFragment.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qx {
namespace {

Bytes pattern(std::size_t n) {
  Bytes b(n);
  // Adding i / 1100 makes piece k start with 229 * k mod 256, so swapped or repeated pieces show
  // up when joined. Without it the first bytes would repeat after 64 pieces.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + i / 1100) & 0xFF);
  return b;
}

TEST(Packetizer, SplitsIntoFullPiecesAndARest) {
  struct Case {
    std::size_t size;
    std::size_t count;
    std::size_t lastSize;
  };
  const Case cases[] = {
      {0, 1, 0},
      {1, 1, 1},
      {1100, 1, 1100},
      {1101, 2, 1},
      {2200, 2, 1100},
      {512 * 1024, 477, 512 * 1024 - 476 * 1100},
      {4'505'600, 4096, 1100},
      {4'505'601, 4096, 1100},  // the byte past the limit is not carried
      {4'600'000, 4096, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes data = pattern(c.size);
    // data is a const lvalue, which cannot bind to Bytes&&, so this runs the copying overload.
    const auto fragments = Packetizer::split(0xDEADBEEF, true, 123456789, data);
    ASSERT_EQ(fragments.size(), c.count);
    Bytes joined;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
      const VideoFragment& f = fragments[i];
      EXPECT_EQ(f.frameID, 0xDEADBEEFu);
      EXPECT_EQ(f.index, i);
      EXPECT_EQ(f.count, c.count);
      EXPECT_TRUE(f.keyframe);
      EXPECT_EQ(f.captureNs, 123456789u);
      // Only the last piece may be short: 524288 bytes make 476 full pieces and one of 688.
      EXPECT_EQ(f.payload.size(), i + 1 == fragments.size() ? c.lastSize : Packetizer::maxPayload);
      joined.insert(joined.end(), f.payload.begin(), f.payload.end());
    }
    const std::size_t carried = std::min(c.size, Packetizer::maxPayload * Packetizer::maxFragments);
    EXPECT_EQ(joined, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(carried)));
  }
}

TEST(Packetizer, SliceOfALargerBufferSplitsLikeAFreshCopy) {
  const Bytes buffer = pattern(5000);
  // A view that starts inside its buffer and ends before the buffer does catches code that would
  // use the whole allocation.
  const ByteView slice = ByteView(buffer).subspan(777, 2500);
  const Bytes copy(slice.begin(), slice.end());
  EXPECT_EQ(Packetizer::split(9, false, 1, slice), Packetizer::split(9, false, 1, copy));
  EXPECT_EQ(Packetizer::split(9, false, 1, slice).front().payload.front(), buffer[777]);
}

TEST(Packetizer, AnOwnedFrameIsSplitInItsOwnBuffer) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{2500}, Packetizer::maxPayload * Packetizer::maxFragments + 5}) {
    SCOPED_TRACE(size);
    Bytes frame = pattern(size);
    const auto copied = Packetizer::split(4, true, 2, frame);
    // The pointer is taken before the move, as frame no longer owns the buffer afterwards.
    const std::uint8_t* buffer = frame.data();
    const auto adopted = Packetizer::split(4, true, 2, std::move(frame));
    EXPECT_EQ(adopted, copied);
    // An empty frame has no buffer address worth comparing.
    if (size > 0) {
      EXPECT_EQ(adopted.front().payload.data(), buffer) << "the frame was copied";
    }
  }
}

TEST(Packetizer, FragmentsKeepTheirBytesAfterTheFrameIsGone) {
  std::vector<VideoFragment> fragments;
  {
    Bytes frame = pattern(3000);
    fragments = Packetizer::split(3, false, 1, frame);
    // Zeroing the frame before it is destroyed makes a payload that still views it fail plainly,
    // where freed memory might still hold the right bytes.
    frame.assign(frame.size(), 0);
  }
  // Kept copies (as for resending) and the originals moved away must both stay whole.
  const std::vector<VideoFragment> kept = fragments;
  Bytes moved;
  for (auto& f : fragments) {
    const VideoFragment taken = std::move(f);
    moved.insert(moved.end(), taken.payload.begin(), taken.payload.end());
  }
  fragments.clear();
  Bytes joined;
  for (const auto& f : kept) joined.insert(joined.end(), f.payload.begin(), f.payload.end());
  EXPECT_EQ(joined, pattern(3000));
  EXPECT_EQ(moved, pattern(3000));
}

}  // namespace
}  // namespace qx
