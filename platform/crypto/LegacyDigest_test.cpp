/*
 * Checks both digests against published test vectors in hex, then checks that splitting the input
 * does not change the MAC. The cases run one after another on the same thread's contexts, so state
 * left over from an earlier case would show up as a wrong result.
 */
#include "platform/crypto/LegacyDigest.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qx::crypto {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string hex(std::span<const std::uint8_t> data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : data) {
    // High half first: 0xb6 gives "b6".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(HmacSha1, MatchesTheRfc2202Vectors) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    std::string_view mac;
  } cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<std::uint8_t>(20, 0xaa), std::vector<std::uint8_t>(50, 0xdd),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      // A key longer than the block is hashed first.
      {std::vector<std::uint8_t>(80, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {{}, {}, "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hmacSha1(c.key, c.data)), c.mac) << c.key.size() << " key bytes";
}

TEST(HmacSha1, PartsAreTheirConcatenation) {
  const auto key = bytes("Jefe");
  const auto whole = bytes("what do ya want for nothing?");
  const std::span<const std::uint8_t> all(whole);
  // The 28 bytes are cut into 4, 10 and 14, plus an empty part that must add nothing.
  EXPECT_EQ(hmacSha1(key, {all.first(4), all.subspan(4, 10), all.subspan(14), {}}), hmacSha1(key, whole));
  // The left side picks the parts overload with no parts, so no update runs; the right side makes
  // one update of zero bytes.
  EXPECT_EQ(hmacSha1(key, {}), hmacSha1(key, std::span<const std::uint8_t>{}));
}

TEST(Md5, MatchesTheRfc1321Vectors) {
  struct Case {
    std::string_view input;
    std::string_view digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(md5(bytes(c.input))), c.digest) << '"' << c.input << '"';
}

}  // namespace
}  // namespace qx::crypto
