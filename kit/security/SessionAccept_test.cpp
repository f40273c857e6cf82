#include "kit/security/SessionAccept.hpp"

#include <string>

#include <gtest/gtest.h>

#include "kit/protocol/Text.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/Handshake.hpp"
#include "kit/security/PayloadParts.hpp"

namespace qx {
namespace {

Candidate ipv6Candidate(std::uint8_t n) {
  const std::array<std::uint8_t, 16> ip{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n};
  return Candidate{Candidate::Kind::ipv6, *PeerAddress::make(ip, static_cast<std::uint16_t>(5000 + n))};
}

Candidate ipv4Candidate(std::uint8_t n) {
  const std::array<std::uint8_t, 4> ip{192, 0, 2, n};
  return Candidate{Candidate::Kind::lan, *PeerAddress::make(ip, 5000)};
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SessionAccept, PlainEncodingIsIdLengthAndName) {
  SessionAccept accept{0x01020304, "Mac", {}, std::nullopt};
  const Bytes out = accept.encoded();
  EXPECT_EQ(out, (Bytes{0x04, 0x03, 0x02, 0x01, 3, 'M', 'a', 'c'}));
  EXPECT_EQ(SessionAccept::decode(out), accept);
  EXPECT_EQ((SessionAccept{7, "", {}, std::nullopt}.encoded()), (Bytes{7, 0, 0, 0, 0}));
}

TEST(SessionAccept, NamesAreCutAtCharacterBoundaries) {
  struct Case {
    const char* what;
    std::string name;
    std::size_t expectedBytes;
  };
  const Case cases[] = {
      {"70 ASCII bytes", std::string(70, 'a'), 64},
      {"two-byte letters", repeat("\xc3\xa9", 35), 64},
      {"letter with a combining accent (3-byte clusters)", repeat("e\xcc\x81", 22), 63},
      {"flags (8-byte clusters)", repeat("\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa", 9), 64},
      {"three-byte letters", repeat("\xe6\x97\xa5", 22), 63},
      {"exactly 64 bytes", std::string(64, 'z'), 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes out = SessionAccept{1, c.name, {}, std::nullopt}.encoded();
    ASSERT_EQ(out[4], c.expectedBytes);
    ASSERT_EQ(out.size(), 5 + c.expectedBytes);
    const std::string written(out.begin() + 5, out.end());
    EXPECT_EQ(written, c.name.substr(0, c.expectedBytes));
    EXPECT_EQ(written, utf8Prefix(c.name, 64));
    auto back = SessionAccept::decode(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->macName, written);
  }
}

TEST(SessionAccept, CandidatesAndTicketRoundTrip) {
  SessionAccept accept{99, "Studio", {ipv4Candidate(1), ipv6Candidate(2)}, Bytes(120, 0x5a)};
  const Bytes out = accept.encoded();
  auto back = SessionAccept::decode(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(*back == accept);
  // Candidates come before the ticket.
  const auto parts = decodeParts(ByteView(out).subspan(5 + 6));
  EXPECT_EQ(parts.size(), 2u);
  EXPECT_EQ(out[5 + 6], static_cast<std::uint8_t>(PayloadPart::candidates));

  SessionAccept ticketOnly{99, "Studio", {}, Bytes{1, 2, 3}};
  EXPECT_TRUE(SessionAccept::decode(ticketOnly.encoded()) == ticketOnly);
  EXPECT_EQ(ticketOnly.encoded().size(), 5 + 6 + 3 + 3u);
}

TEST(SessionAccept, DecodingIsLenientPastTheHead) {
  Bytes head{1, 0, 0, 0, 2, 'h', 'i'};
  auto withTail = [&](std::initializer_list<std::uint8_t> tail) {
    Bytes b = head;
    b.insert(b.end(), tail);
    return b;
  };
  // An undecodable candidates value: no candidates, the ticket stays.
  auto bad = SessionAccept::decode(withTail({1, 2, 0, 9, 9, 2, 1, 0, 0x77}));
  ASSERT_TRUE(bad.has_value());
  EXPECT_TRUE(bad->candidates.empty());
  EXPECT_TRUE(bad->ticket == Bytes{0x77});
  // A resume record is ignored; a damaged tail is ignored.
  auto resume = SessionAccept::decode(withTail({3, 1, 0, 5, 2, 9, 9}));
  ASSERT_TRUE(resume.has_value());
  EXPECT_FALSE(resume->ticket.has_value());
  EXPECT_EQ(resume->macName, "hi");

  struct Case { const char* what; Bytes bytes; };
  const Case cutShort[] = {
      {"empty", {}},
      {"id only", {1, 0, 0, 0}},
      {"three id bytes", {1, 0, 0}},
      {"name shorter than its length", {1, 0, 0, 0, 3, 'h', 'i'}},
  };
  for (const auto& c : cutShort) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(SessionAccept::decode(c.bytes).has_value());
  }
}

TEST(SessionAccept, ReceivedNamesAreCleaned) {
  struct Case { const char* what; std::string raw; std::string shown; };
  const Case cases[] = {
      {"line feed between words", "Living\nRoom", "Living Room"},
      {"control characters at the ends", "\tDen\x01", "Den"},
      {"invalid UTF-8", "Mac\xff", "Mac\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b{5, 0, 0, 0, static_cast<std::uint8_t>(c.raw.size())};
    b.insert(b.end(), c.raw.begin(), c.raw.end());
    auto back = SessionAccept::decode(b);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->macName, c.shown);
  }
}

TEST(SessionAccept, LargestAcceptStillFitsTheHandshake) {
  SessionAccept accept{0xffffffff, std::string(64, 'n'), {}, Bytes(120, 0x11)};
  for (std::uint8_t i = 0; i < 16; ++i) accept.candidates.push_back(ipv6Candidate(i));
  const Bytes out = accept.encoded();
  EXPECT_LE(out.size(), SessionAccept::maxEncodedBytes);
  auto back = SessionAccept::decode(out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->macName, accept.macName);
  EXPECT_TRUE(back->ticket == accept.ticket);
  ASSERT_EQ(back->candidates.size(), 13u);  // dropped from the end
  EXPECT_TRUE(std::equal(back->candidates.begin(), back->candidates.end(), accept.candidates.begin()));

  // Carried in handshake message 2, it passes the hello-reply decoder; the uncut form would not.
  auto replyWith = [](const Bytes& payload) {
    const Bytes psk(32, 1);
    auto i = *Handshake::make(Handshake::Role::initiator, psk, {});
    auto r = *Handshake::make(Handshake::Role::responder, psk, {});
    (void)r.readMessage(*i.writeMessage({}));
    const Bytes noise = *r.writeMessage(payload);
    return Wire::decode(Wire::encode(Packet(std::in_place_index<1>, HelloReplyBody{noise})));
  };
  auto reply = replyWith(out);
  ASSERT_TRUE(reply.has_value());
  EXPECT_LE(std::get<1>(*reply).noise.size(), 512u);
  std::vector<std::pair<PayloadPart, Bytes>> uncut = {{PayloadPart::candidates, Candidate::encode(accept.candidates)},
                                                      {PayloadPart::ticket, *accept.ticket}};
  Bytes tooLong(out.begin(), out.begin() + 5 + 64);
  const Bytes parts = encodeParts(uncut);
  tooLong.insert(tooLong.end(), parts.begin(), parts.end());
  EXPECT_GT(tooLong.size(), SessionAccept::maxEncodedBytes);
  EXPECT_FALSE(replyWith(tooLong).has_value());

  // Sixteen IPv4 candidates fit whole.
  SessionAccept small{1, std::string(64, 'n'), {}, Bytes(120, 0x11)};
  for (std::uint8_t i = 0; i < 16; ++i) small.candidates.push_back(ipv4Candidate(i));
  EXPECT_TRUE(SessionAccept::decode(small.encoded()) == small);

  // A ticket that cannot fit even alone is left out rather than breaking the reply.
  SessionAccept oversized{1, "x", {ipv4Candidate(1)}, Bytes(500, 1)};
  const Bytes cut = oversized.encoded();
  EXPECT_LE(cut.size(), SessionAccept::maxEncodedBytes);
  EXPECT_FALSE(SessionAccept::decode(cut)->ticket.has_value());
}

}  // namespace
}  // namespace qx
