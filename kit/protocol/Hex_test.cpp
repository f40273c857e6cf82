#include "kit/protocol/Hex.hpp"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(Hex, StringIsLowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hexString(Bytes{0x00, 0xAB, 0x10}), "00ab10");
  EXPECT_EQ(hexString(Bytes{}), "");
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hexString(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 6), "000102");
  EXPECT_EQ(text.substr(506), "fdfeff");
  EXPECT_EQ(hexData(text), all);
}

TEST(Hex, DataIsStrict) {
  struct Case {
    std::string text;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"", Bytes{}},
      {"00ab10", Bytes{0x00, 0xAB, 0x10}},
      {"00AB10", Bytes{0x00, 0xAB, 0x10}},
      {"aBcD", Bytes{0xAB, 0xCD}},
      {"abc", std::nullopt},   // odd length
      {"a", std::nullopt},
      {"zz", std::nullopt},
      {"+f", std::nullopt},    // no sign, not even where a number parser would take one
      {"-1", std::nullopt},
      {" f", std::nullopt},
      {"f ", std::nullopt},
      {"0x12", std::nullopt},
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {std::string("0\0", 2), std::nullopt},
      {"12345:", std::nullopt},
      {"\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hexData(c.text), c.expected);
  }
}

TEST(Random, CountsAndSpread) {
  EXPECT_TRUE(randomBytes(0).empty());
  EXPECT_EQ(randomBytes(1).size(), 1u);
  // Larger than one getrandom call may return in one go.
  EXPECT_EQ(randomBytes(40'000'000).size(), 40'000'000u);
  EXPECT_NE(randomBytes(32), randomBytes(32));

  // 64 KiB of a uniform source contains every byte value (a miss has odds below 1e-100).
  const Bytes many = randomBytes(65536);
  std::array<bool, 256> seen{};
  for (std::uint8_t b : many) seen[b] = true;
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));

  const std::string hex = randomHex(16);
  EXPECT_EQ(hex.size(), 32u);
  EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  }));
  EXPECT_EQ(randomHex(0), "");
}

}  // namespace
}  // namespace qx
