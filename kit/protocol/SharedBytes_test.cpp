/*
 * These tests pin down when SharedBytes shares a buffer and when it copies, how slices are
 * clamped, what equality compares, and that copies can be dropped on several threads. Most buffers
 * come from counting(), where a byte's value is its offset, so an expected slice can be read off
 * its offset and length. Sharing is checked by comparing data() pointers, content by toBytes() and
 * operator==.
 */
#include "kit/protocol/SharedBytes.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace qx {
namespace {

// Byte i holds i modulo 256, so from index 256 on the values start again at 0.
Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

TEST(SharedBytes, SlicesAreClampedAndOutliveTheBufferTheyCameFrom) {
  struct Case {
    std::size_t offset;
    std::size_t length;
    Bytes expected;
  };
  const Case cases[] = {
      {0, 10, counting(10)},
      {0, 0, {}},
      {3, 4, {3, 4, 5, 6}},
      {8, 5, {8, 9}},  // runs past the end
      {9, 1, {9}},
      {10, 1, {}},  // starts at the end
      {25, 3, {}},  // starts past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.length);
    // The optional lets the test destroy the first owner with reset() while both slices are still
    // to be read.
    std::optional<SharedBytes> whole = SharedBytes(counting(10));
    const SharedBytes slice = whole->slice(c.offset, c.length);
    // The length 100 must be clamped to the slice, not to the buffer: for {3, 4} the result is 4,
    // 5, 6 and must not run on to 7.
    const SharedBytes sliceOfSlice = slice.slice(1, 100);
    whole.reset();
    EXPECT_EQ(slice.toBytes(), c.expected);
    EXPECT_EQ(slice.size(), c.expected.size());
    EXPECT_EQ(slice.empty(), c.expected.empty());
    // begin() + 1 on an empty vector would be undefined, hence the separate empty case.
    const Bytes rest = c.expected.empty() ? Bytes{} : Bytes(c.expected.begin() + 1, c.expected.end());
    EXPECT_EQ(sliceOfSlice.toBytes(), rest);
  }
}

TEST(SharedBytes, CopiesShareAndAnOwnedVectorIsTakenOverWithoutCopying) {
  Bytes owned = counting(300);
  // Taken before the move, because owned may not be relied on afterwards.
  const std::uint8_t* buffer = owned.data();
  const SharedBytes adopted(std::move(owned));
  EXPECT_EQ(adopted.data(), buffer);

  const SharedBytes copy = adopted;
  EXPECT_EQ(copy.data(), buffer);
  EXPECT_EQ(adopted.slice(100, 5).data(), buffer + 100);

  // From a view or an lvalue the bytes are copied: the source may change or go away.
  Bytes source = counting(4);
  const SharedBytes fromView(ByteView{source});
  const SharedBytes fromLvalue(source);
  source[0] = 0xFF;
  EXPECT_EQ(fromView, (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(fromLvalue, (Bytes{0, 1, 2, 3}));
  EXPECT_NE(fromView.data(), source.data());
}

TEST(SharedBytes, ComparesByContent) {
  const SharedBytes frame(counting(8));
  struct Case {
    const char* what;
    SharedBytes a;
    SharedBytes b;
    bool equal;
  };
  const Case cases[] = {
      {"same bytes in different buffers", frame.slice(2, 3), SharedBytes{2, 3, 4}, true},
      {"slices of one buffer at different places", frame.slice(0, 3), frame.slice(1, 3), false},
      {"prefix", frame.slice(0, 3), frame.slice(0, 4), false},
      {"one byte differs", SharedBytes{1, 2, 3}, SharedBytes{1, 2, 4}, false},
      {"empty and default", frame.slice(8, 1), SharedBytes(), true},
      {"empty vector and default", SharedBytes(Bytes{}), SharedBytes(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a == c.b.toBytes(), c.equal);
    EXPECT_EQ(c.b.toBytes() == c.a, c.equal);
  }
}

TEST(SharedBytes, CopiesDroppedOnSeveralThreadsReleaseTheBufferOnce) {
  const SharedBytes frame(counting(4096));
  std::vector<std::thread> threads;
  std::vector<int> sums(4, 0);
  for (std::size_t t = 0; t < sums.size(); ++t) {
    // The closure owns its slice, so each thread drops its own references, and each writes to its
    // own element of sums.
    threads.emplace_back([piece = frame.slice(t * 1024, 1024), &sum = sums[t]] {
      for (int round = 0; round < 1000; ++round) {
        const SharedBytes copy = piece;
        sum = copy[round % 1024];
      }
    });
  }
  for (auto& t : threads) t.join();
  // The last round reads index 999. Each slice starts at a multiple of 256, so all four threads
  // end on 999 - 768 = 231.
  for (std::size_t t = 0; t < sums.size(); ++t) EXPECT_EQ(sums[t], 999 & 0xFF);
}

}  // namespace
}  // namespace qx
