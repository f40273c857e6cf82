/*
 * Exercises port parsing, the ways to build an address, its printed forms, equality with hashing,
 * and the range tests. Most tests walk a table whose rows sit on either side of a limit, so a
 * changed comparison or mask shows up in a named row. An empty optional in a table means the input
 * must be refused. The later tests build their addresses through parse and fromHost, so a fault in
 * those shows up there as well.
 */
#include "kit/protocol/PeerAddress.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Net.hpp"

namespace qx {
namespace {

// Copies the view into a container, since std::span has no equality operator.
Bytes ipOf(const PeerAddress& a) { return Bytes(a.ip().begin(), a.ip().end()); }

TEST(ParsePort, AcceptsOnlyAnOptionalPlusAndDecimalDigitsUpTo65535) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"80", 80},        {"+80", 80},      {"0", 0},          {"65535", 65535},
      {"00080", 80},     {"-0", {}},       {"", {}},          {"+", {}},
      {"65536", {}},     {" 80", {}},      {"80 ", {}},       {"++80", {}},
      {"0x50", {}},      {"8a", {}},       {"99999999999999999999", {}},
  };
  // Twenty nines do not fit in 64 bits either, so that row covers overflow while reading digits,
  // whereas 65536 is just one past the port range.
  for (const auto& c : cases) EXPECT_EQ(parsePort(c.text), c.port) << '"' << c.text << '"';
}

TEST(PeerAddress, MakeKeepsFourOrSixteenBytesAndUnmapsIPv4) {
  const Bytes v4{192, 0, 2, 7};
  const Bytes v6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 7};
  // 0xFF 0xFF in the right place but a non-zero byte before: a real IPv6 address.
  const Bytes notMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 192, 0, 2, 7};
  // The refused lengths are zero and the neighbours of the two accepted ones: 3 and 5 around 4, 15
  // and 17 around 16.
  struct Case {
    Bytes in;
    std::optional<Bytes> out;
  } cases[] = {
      {v4, v4}, {v6, v6}, {mapped, v4}, {notMapped, notMapped},
      {{}, {}}, {Bytes(3), {}}, {Bytes(5), {}}, {Bytes(15), {}}, {Bytes(17), {}},
  };
  for (const auto& c : cases) {
    auto a = PeerAddress::make(c.in, 3478);
    // Presence is asserted before anything is dereferenced; the size in the message identifies the
    // row.
    ASSERT_EQ(a.has_value(), c.out.has_value()) << c.in.size();
    // A refused row is finished here, as both sides are known to be absent.
    if (!a) continue;
    EXPECT_EQ(ipOf(*a), *c.out);
    EXPECT_EQ(a->port(), 3478);
  }
}

TEST(PeerAddress, ParseAndFromHostReadNumericTextOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::string> description;  // of the parsed address
  } cases[] = {
      {"192.0.2.7:3478", "192.0.2.7:3478"},
      {"[2001:db8::1]:3478", "[2001:db8::1]:3478"},
      {"[::ffff:192.0.2.7]:80", "192.0.2.7:80"},
      {"[fe80::1%eth0]:9", "[fe80::1]:9"},  // the scope is dropped
      {"[[192.0.2.7]]:1", "192.0.2.7:1"},   // every edge bracket is trimmed
      {"192.0.2.7:+80", "192.0.2.7:80"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"::1:80", "[::1]:80"},              // a bare IPv6 host splits at its own last colon
      {"2001:db8::1", std::nullopt},       // ... and normally fails
      {"192.0.2.7", std::nullopt},
      {"192.0.2.7:", std::nullopt},
      {"192.0.2.7:65536", std::nullopt},
      {"192.0.2.7: 80", std::nullopt},
      {":80", std::nullopt},
      {"[]:80", std::nullopt},
      {"host.example:80", std::nullopt},   // no name lookup
      {"%192.0.2.7:80", std::nullopt},
      {"192.0.2:80", std::nullopt},
      {std::string_view("192.0.2.7\0junk:80", 17), std::nullopt},
  };
  // In "2001:db8::1" the last colon makes 1 the port and leaves "2001:db8:", which is no address.
  // The final row states its length, 17, because a view made from the bare literal would stop at
  // the zero byte. Its port reads as 80, so the refusal must come from the host, which may not be
  // cut short at the zero byte into a valid 192.0.2.7.
  for (const auto& c : cases) {
    auto a = PeerAddress::parse(c.text);
    ASSERT_EQ(a.has_value(), c.description.has_value()) << c.text;
    if (a) {
      EXPECT_EQ(a->description(), *c.description) << c.text;
    }
  }

  EXPECT_EQ(PeerAddress::fromHost("fe80::1%wlp2s0", 5), PeerAddress::parse("[fe80::1]:5"));
  // The mapped form must also be unwrapped when it arrives without brackets or a port.
  EXPECT_EQ(PeerAddress::fromHost("::ffff:10.0.0.1", 5), PeerAddress::parse("10.0.0.1:5"));
  EXPECT_FALSE(PeerAddress::fromHost("localhost", 5));
  EXPECT_FALSE(PeerAddress::fromHost("", 5));
  // Only parse trims brackets; fromHost hands its text straight to the numeric reader.
  EXPECT_FALSE(PeerAddress::fromHost("[::1]", 5));
}

TEST(PeerAddress, TextFormsParseBackToTheSameAddress) {
  struct Case {
    Bytes ip;
    std::uint16_t port;
    std::string ipText;
    std::string description;
  } cases[] = {
      {{192, 0, 2, 7}, 3478, "192.0.2.7", "192.0.2.7:3478"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3478, "2001:db8::1", "[2001:db8::1]:3478"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, "::1", "[::1]:0"},
      {{10, 0, 0, 1}, 65535, "10.0.0.1", "10.0.0.1:65535"},
  };
  for (const auto& c : cases) {
    auto a = PeerAddress::make(c.ip, c.port);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ipText(), c.ipText);
    EXPECT_EQ(a->description(), c.description);
    // Brackets around IPv6 make this work: description adds them and parse trims them, so the last
    // colon is the one before the port. The ports 0 and 65535 cover both ends of the range.
    EXPECT_EQ(PeerAddress::parse(a->description()), a);
  }
}

TEST(PeerAddress, EqualityAndHashFollowBytesAndPort) {
  const auto a = *PeerAddress::parse("192.0.2.7:80");
  const auto mapped = *PeerAddress::parse("[::ffff:192.0.2.7]:80");
  const auto otherPort = *PeerAddress::parse("192.0.2.7:81");
  const auto otherIp = *PeerAddress::parse("192.0.2.8:80");
  // The same four bytes as the tail of an IPv6 address are a different address.
  const auto v6Tail = *PeerAddress::parse("[::c000:207]:80");
  EXPECT_EQ(a, mapped);
  // Equal addresses must have equal hashes, or an unordered container could hold the same peer
  // twice.
  EXPECT_EQ(std::hash<PeerAddress>{}(a), std::hash<PeerAddress>{}(mapped));
  EXPECT_NE(a, otherPort);
  EXPECT_NE(a, otherIp);
  // The tail c000:207 is the bytes 192, 0, 2, 7. The lengths, 4 and 16, are what tell the two
  // addresses apart.
  EXPECT_NE(a, v6Tail);
  std::unordered_set<PeerAddress> set{a, mapped, otherPort, otherIp, v6Tail};
  // Five addresses go in and four remain, because a and mapped are the same key.
  EXPECT_EQ(set.size(), 4u);
}


TEST(PeerAddress, ClassificationReadsTheAddressBytes) {
  struct Case {
    std::string_view host;
    bool loopback, linkLocal, isPrivate, shared, isPublic;
  } cases[] = {
      {"8.8.8.8", false, false, false, false, true},
      {"127.0.0.1", true, false, false, false, false},
      {"127.255.0.9", true, false, false, false, false},
      {"169.254.3.4", false, true, false, false, false},
      {"10.1.2.3", false, false, true, false, false},
      {"172.16.0.1", false, false, true, false, false},
      {"172.31.255.255", false, false, true, false, false},
      {"172.32.0.1", false, false, false, false, true},
      {"192.168.1.20", false, false, true, false, false},
      {"100.64.0.1", false, false, false, true, false},
      {"100.127.0.1", false, false, false, true, false},
      {"100.128.0.1", false, false, false, false, true},
      {"223.255.255.255", false, false, false, false, true},
      {"224.0.0.1", false, false, false, false, false},
      {"240.0.0.1", false, false, false, false, false},
      {"0.0.0.0", false, false, false, false, false},
      {"::1", true, false, false, false, false},
      {"::", false, false, false, false, false},
      {"::2", false, false, false, false, false},
      {"fe80::1", false, true, false, false, false},
      {"febf::1", false, true, false, false, false},
      {"fec0::1", false, false, false, false, false},
      {"fd00::1", false, false, true, false, false},
      {"fc00::1", false, false, true, false, false},
      {"2001:db8::1", false, false, false, false, true},
      {"3fff::1", false, false, false, false, true},
      {"4000::1", false, false, false, false, false},
      {"ff02::1", false, false, false, false, false},
      {"::ffff:10.0.0.1", false, false, true, false, false},
  };
  for (const auto& c : cases) {
    const auto a = PeerAddress::fromHost(c.host, 1);
    // Stops the test on a host that was not read, since the checks below dereference it.
    ASSERT_TRUE(a) << c.host;
    EXPECT_EQ(a->isLoopback(), c.loopback) << c.host;
    EXPECT_EQ(a->isLinkLocal(), c.linkLocal) << c.host;
    EXPECT_EQ(a->isPrivate(), c.isPrivate) << c.host;
    EXPECT_EQ(a->isSharedAddress(), c.shared) << c.host;
    EXPECT_EQ(a->isPublic(), c.isPublic) << c.host;
  }
}

}  // namespace
}  // namespace qx
