#include "kit/protocol/Candidate.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {
using Kind = Candidate::Kind;

Candidate candidate(Kind kind, std::string_view address) { return Candidate{kind, *PeerAddress::parse(address)}; }

TEST(Candidate, DecodeTakesExactlyOneWellFormedList) {
  const Bytes stun{0x01, 0x03, 0x04, 0xC0, 0x00, 0x02, 0x01, 0x13, 0x88};
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = stun;
    b[at] = value;
    return b;
  };
  auto plus = [](Bytes b, std::initializer_list<std::uint8_t> more) {
    b.insert(b.end(), more);
    return b;
  };
  const Bytes mappedEntry{0x01, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1, 0x00, 0x50};
  const Bytes twoEntries{0x02, 0x04, 0x10, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1F, 0x90,
                         0x00, 0x04, 192, 168, 1, 20, 0x13, 0x88};
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<std::vector<Candidate>> list;
  } cases[] = {
      {"stun entry", stun, std::vector{candidate(Kind::stun, "192.0.2.1:5000")}},
      {"empty list", {0x00}, std::vector<Candidate>{}},
      {"unknown kind is skipped", with(1, 0x07), std::vector<Candidate>{}},
      {"kind 5 is unknown", with(1, 0x05), std::vector<Candidate>{}},
      {"relay is the last kind", with(1, 0x04), std::vector{candidate(Kind::relay, "192.0.2.1:5000")}},
      {"mapped address unmapped", mappedEntry, std::vector{candidate(Kind::lan, "10.0.0.1:80")}},
      {"IPv6 then IPv4", twoEntries,
       std::vector{candidate(Kind::relay, "[2001:db8::1]:8080"), candidate(Kind::lan, "192.168.1.20:5000")}},
      {"no bytes", {}, std::nullopt},
      {"count without entries", {0x01}, std::nullopt},
      {"count of 17", {0x11}, std::nullopt},
      {"length 6", with(2, 0x06), std::nullopt},
      {"length 0", with(2, 0x00), std::nullopt},
      {"trailing byte", plus(stun, {0x00}), std::nullopt},
      {"entry cut in its port", Bytes(stun.begin(), stun.end() - 1), std::nullopt},
      {"entry of one byte", {0x01, 0x03}, std::nullopt},
      {"unknown kind still consumed", plus(with(1, 0x09), {0x00}), std::nullopt},
      {"second entry missing", with(0, 0x02), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Candidate::decode(c.bytes), c.list) << c.what;
}

TEST(Candidate, EncodeWritesAtMostSixteenAndDecodesBack) {
  EXPECT_EQ(Candidate::encode({}), Bytes{0x00});
  EXPECT_EQ(Candidate::encode(std::vector{candidate(Kind::stun, "192.0.2.1:5000")}),
            (Bytes{0x01, 0x03, 0x04, 0xC0, 0x00, 0x02, 0x01, 0x13, 0x88}));

  std::vector<Candidate> many;
  for (int i = 0; i < 20; ++i) {
    many.push_back(candidate(allCandidateKinds[i % 5], "[2001:db8::" + std::to_string(i + 1) + "]:" + std::to_string(1000 + i)));
  }
  const Bytes full = Candidate::encode(many);
  ASSERT_EQ(full.size(), 321u);  // 16 IPv6 entries
  EXPECT_EQ(full[0], 16);
  auto back = Candidate::decode(full);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<Candidate>(many.begin(), many.begin() + 16));

  const std::vector<Candidate> mixed{candidate(Kind::lan, "192.168.1.20:5000"), candidate(Kind::ipv6, "[2001:db8::7]:6000"),
                                     candidate(Kind::mapped, "203.0.113.7:0"), candidate(Kind::stun, "203.0.113.7:65535")};
  EXPECT_EQ(Candidate::decode(Candidate::encode(mixed)), mixed);
}

TEST(Candidate, TextEqualityAndHash) {
  EXPECT_EQ(candidate(Kind::lan, "192.168.1.20:5000").description(), "lan:192.168.1.20:5000");
  EXPECT_EQ(candidate(Kind::ipv6, "[2001:db8::1]:6000").description(), "ipv6:[2001:db8::1]:6000");
  EXPECT_EQ(candidate(Kind::relay, "198.51.100.1:3478").description(), "relay:198.51.100.1:3478");

  const auto a = candidate(Kind::lan, "10.0.0.1:80");
  EXPECT_EQ(a, candidate(Kind::lan, "[::ffff:10.0.0.1]:80"));
  EXPECT_NE(a, candidate(Kind::stun, "10.0.0.1:80"));
  EXPECT_NE(a, candidate(Kind::lan, "10.0.0.1:81"));
  std::unordered_set<Candidate> set{a, candidate(Kind::stun, "10.0.0.1:80"), candidate(Kind::lan, "[::ffff:10.0.0.1]:80")};
  EXPECT_EQ(set.size(), 2u);

  EXPECT_FALSE(fromRaw<Kind>(5));
  EXPECT_EQ(fromRaw<Kind>(4), Kind::relay);
  EXPECT_LT(Kind::lan, Kind::ipv6);
  EXPECT_LT(Kind::stun, Kind::relay);
}

}  // namespace
}  // namespace qx
