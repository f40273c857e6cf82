/*
 * Checks the encoder and decoder against fixed pairs, against each other and against texts that
 * must be refused. The fixed pairs pin the alphabet, which a round trip alone would miss if both
 * directions were wrong in the same way.
 */
#include "platform/encoding/Base64.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, KnownVectorsBothWays) {
  // The last pair packs into the digits 62, 63, 62, 63, so it covers '+' and '/'.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::vector<std::uint8_t> data;
  for (int n = 0; n < 300; ++n) {
    const auto decoded = base64Decode(base64Encode(data));
    ASSERT_TRUE(decoded.has_value()) << n;
    ASSERT_EQ(*decoded, data) << n;
    // 7 shares no factor with 256, so 256 pushes in a row give each byte value once.
    data.push_back(static_cast<std::uint8_t>(n * 7 + 3));
  }
}

TEST(Base64, RefusesAnythingButTheCanonicalText) {
  // The entry with a NUL states its length, because a view made from the bare literal would end at
  // the NUL.
  const std::string_view refused[] = {
      "Zg",        "Zg=",       "Zm9",        "Z",                      // missing padding
      "Zh==",      "Zm9=",      "AB==",       "AAB=",                   // trailing bits set
      "Zg===",     "Z===",      "====",       "=Zm9",    "Zm=v",         // misplaced padding
      "Zg==Zg==",  "Zm8=Zm9v",
      "Zm9v\n",    " Zm9v",     "Zm9 v",      "Zm9v\r\n",                // white space
      "Zm-v",      "Zm_v",      "Zm9v*",      "Zm9\x80",  std::string_view("Zm9\0", 4),       // outside the alphabet
  };
  for (std::string_view text : refused) {
    EXPECT_FALSE(base64Decode(text).has_value()) << ::testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace qx
