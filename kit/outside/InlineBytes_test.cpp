#include "kit/outside/InlineBytes.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  return b;
}

// Each length on both sides of the in-place limit keeps its bytes through every way of making,
// copying, moving and replacing a value.
TEST(InlineBytes, KeepsBytesAcrossTheInPlaceLimit) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{12}, InlineBytes::inlineCapacity,
                        InlineBytes::inlineCapacity + 1, std::size_t{1200}}) {
    SCOPED_TRACE(n);
    const Bytes bytes = pattern(n);
    const InlineBytes fromSpan{std::span<const std::uint8_t>(bytes)};
    const InlineBytes fromVector = bytes;
    const InlineBytes fromMovedVector = Bytes(bytes);
    const InlineBytes fromRange(bytes.begin(), bytes.end());
    for (const InlineBytes* v : {&fromSpan, &fromVector, &fromMovedVector, &fromRange}) {
      EXPECT_EQ(*v, bytes);
      EXPECT_EQ(v->size(), n);
    }
    InlineBytes copy = fromSpan;
    InlineBytes moved = std::move(copy);
    EXPECT_EQ(moved, bytes);
    InlineBytes assigned = InlineBytes(std::span<const std::uint8_t>(pattern(40)));
    assigned = moved;
    EXPECT_EQ(assigned, bytes);

    // Replacing a short value with a long one and back, and with a part of itself.
    for (std::size_t before : {std::size_t{3}, std::size_t{100}}) {
      InlineBytes v{std::span<const std::uint8_t>(pattern(before))};
      v.assign(bytes);
      EXPECT_EQ(v, bytes);
      v.assign(v.span().subspan(n / 2));
      EXPECT_EQ(v, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(n / 2), bytes.end()));
    }
  }
  EXPECT_EQ(InlineBytes(3, 7), (Bytes{7, 7, 7}));
  EXPECT_EQ(InlineBytes(30, 7), Bytes(30, 7));
  EXPECT_NE(InlineBytes({1, 2}), (Bytes{1, 2, 0}));
  EXPECT_NE(InlineBytes({1, 2}), InlineBytes({1, 3}));
}

}  // namespace
}  // namespace qx
