/*
 * Checks base-32 coding, typed codes, links and the derived key, mostly against one fixed secret
 * with known symbols. Tables pair an input with whether it must be accepted, and each entry's
 * label is traced so that a failure names its case. Round trips over random secrets cover values
 * the fixed one does not.
 */
#include "kit/security/PairingCode.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "kit/protocol/Hex.hpp"
#include "platform/crypto/Crypto.hpp"

namespace qx {
namespace {

// Ten different values, so a swapped or lost byte shows up in the comparison.
const std::array<std::uint8_t, 10> counting{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // "000G40R40M30E209"
const std::string mac = "0f1e2d3c4b5a6978";

TEST(PairingCode, Base32IsMostSignificantBitFirst) {
  EXPECT_EQ(base32Encode(counting), "000G40R40M30E209");
  // 80 set bits make sixteen groups of value 31, the last symbol of the alphabet, with nothing
  // left over.
  EXPECT_EQ(base32Encode(Bytes(10, 0xff)), "ZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(base32Encode(Bytes{0x01}), "04");  // leftover bits are filled with zeros on the right
  EXPECT_EQ(base32Encode({}), "");
  EXPECT_EQ(base32Decode("04"), (Bytes{0x01}));
  // '5' is 00101: its first three bits finish the byte 0x01 and 01 is left over.
  EXPECT_FALSE(base32Decode("05").has_value());  // non-zero leftover bits
  // No text is a valid coding of no bytes; an empty pairing code is turned away later, by the
  // length check in secretFrom.
  EXPECT_EQ(base32Decode(""), Bytes{});
}

TEST(PairingCode, RandomSecretsRoundTrip) {
  // The classes leave out I, L, O and U, so a symbol that base32Decode would read as another one
  // cannot pass.
  const std::regex shape("[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}");
  for (int i = 0; i < 200; ++i) {
    // Odd rounds carry a host with brackets and '%', which brings the link's escaping into the
    // round trip.
    const auto code = PairingCode::make(mac, i % 2 ? std::optional<std::string>("[fe80::1%eth0]:5000") : std::nullopt);
    const std::string text = code.code();
    ASSERT_EQ(text.size(), 19u);
    EXPECT_TRUE(std::regex_match(text, shape)) << i;
    auto typed = PairingCode::fromCode(text, mac);
    ASSERT_TRUE(typed.has_value());
    EXPECT_TRUE(typed->secret == code.secret);
    // Typed text carries the secret alone, so the host is lost even in rounds that had one.
    EXPECT_FALSE(typed->host.has_value());
    auto scanned = PairingCode::fromURL(code.url());
    ASSERT_TRUE(scanned.has_value());
    // Compares secret, macID and host together, since the link carries all three.
    EXPECT_TRUE(*scanned == code);
  }
  // Two draws of 80 random bits agree with a chance of 1 in 2^80, so equal secrets here would mean
  // a source that repeats itself.
  EXPECT_FALSE(PairingCode::make(mac).secret == PairingCode::make(mac).secret);
}

TEST(PairingCode, TypedVariants) {
  struct Case { const char* what; std::string text; bool valid; };
  // The two length cases fail in different places. 15 symbols are 75 bits, 9 bytes with 3 zero
  // bits over, and reach the length check in secretFrom; 17 symbols are 85 bits, and the 5 left
  // over already fail in base32Decode.
  const Case cases[] = {
      {"as shown", "000G-40R4-0M30-E209", true},
      {"no dashes", "000G40R40M30E209", true},
      {"lower case", "000g-40r4-0m30-e209", true},
      {"spaces and dashes anywhere", " 0 0-0G40R4 - 0M30E2-09 ", true},
      {"o for zero, i and l for one", "oOoG-40R4-0M30-E2o9", true},
      {"a u", "U00G-40R4-0M30-E209", false},
      {"other punctuation", "000G.40R4.0M30.E209", false},
      {"15 symbols", "000G40R40M30E20", false},
      {"17 symbols", "000G40R40M30E2090", false},
      {"empty", "", false},
      {"a symbol outside ASCII", "000G40R40M30E20\xc3\xa9", false},
      {"invalid UTF-8", "000G40R40M30E20\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto code = PairingCode::fromCode(c.text, mac);
    // An ASSERT, because the check below dereferences code.
    ASSERT_EQ(code.has_value(), c.valid);
    if (c.valid) {
      EXPECT_TRUE(code->secret == counting);
    }
  }
  // 16 symbols whose last one leaves non-zero bits over would be 10 bytes plus junk: refused.
  const std::string ones = "ZZZZZZZZZZZZZZZZ";
  EXPECT_TRUE(PairingCode::fromCode(ones, mac).has_value());
  EXPECT_FALSE(PairingCode::fromCode(ones + "Z", mac).has_value());
  // "I" and "L" read as 1: a code with them gives the same secret as with "1".
  EXPECT_TRUE(PairingCode::fromCode("I08S06Q57D17H834", mac)->secret == PairingCode::fromCode("102Y85L35S12S624", mac)->secret);
  EXPECT_TRUE(PairingCode::fromCode("l09P18M69J24K111", mac)->secret == PairingCode::fromCode("102Y85L35S12S624", mac)->secret);
  // The macID must be 1 to 64 lower-case hex digits.
  for (const std::string& bad : {std::string(), std::string("0F1E"), std::string(65, 'a'), std::string("0g")}) {
    EXPECT_FALSE(PairingCode::fromCode("000G40R40M30E209", bad).has_value()) << bad;
  }
  // 64 is the longest length accepted; the loop above has 65 as the first one refused.
  EXPECT_TRUE(PairingCode::fromCode("000G40R40M30E209", std::string(64, 'a')).has_value());
}

TEST(PairingCode, LinkText) {
  const PairingCode plain(counting, mac);
  EXPECT_EQ(plain.code(), "000G-40R4-0M30-E209");
  EXPECT_EQ(plain.url(), "qxremote://pair?v=1&mac=0f1e2d3c4b5a6978&s=000G40R40M30E209");
  const PairingCode withHost(counting, mac, "[fe80::1%eth0]:5000");
  EXPECT_EQ(withHost.url(), "qxremote://pair?v=1&mac=0f1e2d3c4b5a6978&s=000G40R40M30E209&ip=%5Bfe80::1%25eth0%5D:5000");
  EXPECT_EQ(PairingCode(counting, mac, "192.168.1.20:5000").url(),
            "qxremote://pair?v=1&mac=0f1e2d3c4b5a6978&s=000G40R40M30E209&ip=192.168.1.20:5000");
  // The '+' goes out as %2B, so a reader that takes a bare '+' for a space still gets the right
  // host.
  const std::string spaced = PairingCode(counting, mac, "a b/c+d").url();
  EXPECT_EQ(spaced.substr(spaced.find("&ip=")), "&ip=a%20b%2Fc%2Bd");
}

TEST(PairingCode, Links) {
  const std::string base = "qxremote://pair?v=1&mac=" + mac + "&s=000G40R40M30E209";
  struct Case {
    const char* what;
    std::string link;
    bool valid;
    std::optional<std::string> host;
  };
  // In the case with duplicates, base already holds v and mac, so the appended v=2 and mac=ffff
  // must have no effect, while both ip items are new and the first one counts. The cases with a
  // bad escape spoil only the optional ip, yet the link is refused: pairingQuery decodes each item
  // before fromURL picks out the ones it needs. The host column is compared for valid links only.
  const Case cases[] = {
      {"the built form", base, true, std::nullopt},
      {"capital scheme and host", "QXREMOTE://PAIR?v=1&mac=" + mac + "&s=000G40R40M30E209", true, std::nullopt},
      {"mixed-case scheme", "QxRemote://Pair?v=1&mac=" + mac + "&s=000G40R40M30E209", true, std::nullopt},
      {"an encoded IPv6 host with a zone", base + "&ip=%5Bfe80::1%25eth0%5D:5000", true, "[fe80::1%eth0]:5000"},
      {"a plain host", base + "&ip=10.0.0.2:5000", true, "10.0.0.2:5000"},
      {"an empty ip", base + "&ip=", true, std::nullopt},
      {"an ip without =", base + "&ip", true, std::nullopt},
      {"a plus stays a plus", base + "&ip=a+b", true, "a+b"},
      {"items in another order", "qxremote://pair?s=000G40R40M30E209&ip=h:1&mac=" + mac + "&v=1", true, "h:1"},
      {"the first duplicate counts", base + "&v=2&mac=ffff&ip=first:1&ip=second:2", true, "first:1"},
      {"a typed-style secret", "qxremote://pair?v=1&mac=" + mac + "&s=000g-40r4-0m30-e2o9", true, std::nullopt},
      {"an encoded secret", "qxremote://pair?v=1&mac=" + mac + "&s=000G%2D40R40M30E209", true, std::nullopt},
      {"a path and a fragment are ignored", "qxremote://pair/x?v=1&mac=" + mac + "&s=000G40R40M30E209#frag", true, std::nullopt},
      {"unknown items are ignored", base + "&x=y&&z", true, std::nullopt},
      {"a port on the host part", "qxremote://pair:1?v=1&mac=" + mac + "&s=000G40R40M30E209", true, std::nullopt},
      {"upper-case hex in mac", "qxremote://pair?v=1&mac=0F1E&s=000G40R40M30E209", false, std::nullopt},
      {"mac too long", "qxremote://pair?v=1&mac=" + std::string(65, 'a') + "&s=000G40R40M30E209", false, std::nullopt},
      {"empty mac", "qxremote://pair?v=1&mac=&s=000G40R40M30E209", false, std::nullopt},
      {"v=2", "qxremote://pair?v=2&mac=" + mac + "&s=000G40R40M30E209", false, std::nullopt},
      {"v=01", "qxremote://pair?v=01&mac=" + mac + "&s=000G40R40M30E209", false, std::nullopt},
      {"no v", "qxremote://pair?mac=" + mac + "&s=000G40R40M30E209", false, std::nullopt},
      {"the first v wins", "qxremote://pair?v=2&v=1&mac=" + mac + "&s=000G40R40M30E209", false, std::nullopt},
      {"names are case-sensitive", "qxremote://pair?V=1&mac=" + mac + "&s=000G40R40M30E209", false, std::nullopt},
      {"no s", "qxremote://pair?v=1&mac=" + mac, false, std::nullopt},
      {"a short secret", "qxremote://pair?v=1&mac=" + mac + "&s=000G40R40M30E20", false, std::nullopt},
      {"a malformed escape", base + "&ip=%zz", false, std::nullopt},
      {"a cut escape", base + "&ip=%2", false, std::nullopt},
      {"an escape that is not UTF-8", base + "&ip=%ff", false, std::nullopt},
      {"no query", "qxremote://pair", false, std::nullopt},
      {"another scheme", "https://pair?v=1&mac=" + mac + "&s=000G40R40M30E209", false, std::nullopt},
      {"another host part", "qxremote://pairs?v=1&mac=" + mac + "&s=000G40R40M30E209", false, std::nullopt},
      {"no authority", "qxremote:pair?v=1&mac=" + mac + "&s=000G40R40M30E209", false, std::nullopt},
      {"empty", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto code = PairingCode::fromURL(c.link);
    ASSERT_EQ(code.has_value(), c.valid);
    if (c.valid) {
      EXPECT_TRUE(code->secret == counting);
      EXPECT_EQ(code->host, c.host);
    }
  }
  // Stands apart from the table, which does not compare macID: the first mac must win over the
  // appended one.
  EXPECT_EQ(PairingCode::fromURL(base + "&v=2&mac=ffff")->macID, mac);
}

TEST(PairingCode, KeyDependsOnlyOnTheSecret) {
  const PairingCode a(counting, mac);
  // Shares only the secret with a; both macID and host differ.
  const PairingCode b(counting, "ffff", "10.0.0.1:5000");
  EXPECT_TRUE(a.pairingKey() == b.pairingKey());
  // Comparing two computed keys would not notice a change that affects both. The fixed value pins
  // the label, the hash and the order in which label and secret go into it.
  auto expected = hexData("6f00594ffe234eacda3b3cbe3244af19e16aa393064b16f03ddbbe35a5eabda5");
  const auto key = a.pairingKey();
  EXPECT_TRUE(Bytes(key.begin(), key.end()) == *expected);
  auto other = counting;
  // Turns the last byte from 9 into 8, a single bit, so a key that ignored the end of the secret
  // would be noticed.
  other[9] ^= 1;
  EXPECT_FALSE(PairingCode(other, mac).pairingKey() == a.pairingKey());
}

}  // namespace
}  // namespace qx
