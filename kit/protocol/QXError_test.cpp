/*
 * Pins down which parts of an error value count in comparisons, and that both factories taking a
 * byte keep it unchanged.
 */
#include "kit/protocol/QXError.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(QXErrorValue, EqualityComparesCaseAndByte) {
  EXPECT_EQ(QXError::versionMismatch(2), QXError::versionMismatch(2));
  EXPECT_NE(QXError::versionMismatch(2), QXError::versionMismatch(3));
  EXPECT_NE(QXError::versionMismatch(2), QXError::unknownType(2));
  EXPECT_NE(QXError::truncated(), QXError::malformed());
  // A stray byte on a case without payload changes nothing.
  EXPECT_EQ((QXError{QXError::Kind::malformed, 7}), QXError::malformed());
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(QXError::unknownType(static_cast<std::uint8_t>(b)).byte, b);
    EXPECT_EQ(QXError::versionMismatch(static_cast<std::uint8_t>(b)).byte, b);
  }
}

}  // namespace
}  // namespace qx
