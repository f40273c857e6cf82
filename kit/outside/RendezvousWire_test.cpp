/*
 * Checks the wire functions and the credential parser as plain input and output, with no queue,
 * socket or server. Most tests walk a table of cases and put the input in a SCOPED_TRACE, so a
 * failure names its row. The tables also fix the line between input that voids a whole text and
 * input that only falls back to a default. The test of the auth message instead rebuilds the
 * signed bytes itself and verifies the signature with the public key from the text.
 */
#include "kit/outside/RendezvousWire.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kit/security/HostIdentity.hpp"
#include "kit/security/Json.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/encoding/Base64.hpp"

namespace qx {
namespace {

using W = RendezvousWire;

// Copies the characters as they are, without a terminating zero.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(RendezvousWire, ServerTexts) {
  const Bytes nonce32(32, 0xA5);
  const std::string nonceText = base64Encode(nonce32);
  struct Case {
    std::string text;
    std::optional<W::ServerMessage> expected;
  };
  // "QUJD" is Base64 for "ABC". The strings are raw, so the \n after it is a JSON escape: the
  // parsed nonce ends in a real line break, which the decoder refuses, as it refuses "QU" without
  // its padding. A bad nonce voids the text, but a bad "seconds" does not: "30" as a string gives
  // 10800, and 1e308, being finite, is cut to 86400.
  const std::vector<Case> cases = {
      {R"({"t":"challenge","nonce":")" + nonceText + R"("})", W::Challenge{nonce32}},
      {R"({"nonce":"","t":"challenge"})", W::Challenge{{}}},
      {R"({"t":"challenge","nonce":"QUJD"})", W::Challenge{bytesOf("ABC")}},
      {R"({"t":"challenge","nonce":"QUJD\n"})", std::nullopt},
      {R"({"t":"challenge","nonce":"QU"})", std::nullopt},
      {R"({"t":"challenge","nonce":12})", std::nullopt},
      {R"({"t":"challenge"})", std::nullopt},
      {R"({"t":"ok"})", W::Ok{}},
      {R"({"t":"ok","extra":[1,2]})", W::Ok{}},
      {R"({"t":"backoff","seconds":30})", W::Backoff{30}},
      {R"({"t":"backoff","seconds":2.5})", W::Backoff{2.5}},
      {R"({"t":"backoff","seconds":0})", W::Backoff{0}},
      {R"({"t":"backoff","seconds":-5})", W::Backoff{0}},
      {R"({"t":"backoff","seconds":"30"})", W::Backoff{10800}},
      {R"({"t":"backoff"})", W::Backoff{10800}},
      {R"({"t":"backoff","seconds":1e308})", W::Backoff{86400}},
      // The JSON reader refuses numbers beyond double: the text is ignored as a whole.
      {R"({"t":"backoff","seconds":1e999})", std::nullopt},
      {R"({"t":"hello"})", std::nullopt},
      {R"({"t":7})", std::nullopt},
      {R"({"type":"ok"})", std::nullopt},
      {R"(["ok"])", std::nullopt},
      {R"("ok")", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(W::parseServerText(c.text), c.expected);
  }
}

TEST(RendezvousWire, NumbersAreBoundedBeforeTheyBecomeDelays) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with everything, so a cap made of comparisons alone would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> in;
    double backoff, retryAfter, ttl;
  };
  // Each row sends one input through all three functions, which part ways at zero and below: 0
  // gives 0, 0 and 120, while -5 gives 0, 60 and 120. Both infinities count as missing and not as
  // very large or very small.
  const std::vector<Case> cases = {
      {30, 30, 30, 30},          {0, 0, 0, 120},          {-5, 0, 60, 120},
      {std::nullopt, 10800, 60, 120}, {inf, 10800, 60, 120}, {-inf, 10800, 60, 120},
      {nan, 10800, 60, 120},     {1e308, 86400, 86400, 86400},
  };
  for (const auto& c : cases) {
    // The -999 only labels the row without a value; it is not passed to the functions.
    SCOPED_TRACE(c.in.value_or(-999));
    EXPECT_EQ(W::boundedBackoff(c.in), c.backoff);
    EXPECT_EQ(W::boundedRetryAfter(c.in), c.retryAfter);
    EXPECT_EQ(W::boundedTtl(c.in), c.ttl);
  }
}

TEST(RendezvousWire, MailboxFrames) {
  EXPECT_FALSE(W::splitMailbox(Bytes{}));
  // Four bytes hold a mailbox but no message.
  EXPECT_FALSE(W::splitMailbox(Bytes{0, 0, 1, 2}));
  // The third byte counts 256 and the fourth 1, so 1 and 2 give 258.
  EXPECT_EQ(W::splitMailbox(Bytes{0, 0, 1, 2, 9}), (W::MailboxMessage{258, {9}}));
  // The top bit is set here, which a signed shift would get wrong.
  EXPECT_EQ(W::splitMailbox(Bytes{0xFF, 0xFF, 0xFF, 0xFE, 1, 2}), (W::MailboxMessage{0xFFFFFFFE, {1, 2}}));
  EXPECT_EQ(W::joinMailbox(258, Bytes{7, 8}), (Bytes{0, 0, 1, 2, 7, 8}));
  // A round trip alone would also pass if both sides used the same wrong byte order; the fixed
  // bytes above rule that out. Four different mailbox bytes make any swap on one side show.
  const Bytes joined = W::joinMailbox(0x01020304, Bytes{0xAB});
  EXPECT_EQ(W::splitMailbox(joined), (W::MailboxMessage{0x01020304, {0xAB}}));
}

TEST(RendezvousWire, TheAuthMessageSignsLabelHostIDAndTheNonceAsDecoded) {
  const auto identity = HostIdentity::generate();
  // The empty nonce is signed like any other, in line with the parser, which accepts it.
  for (const Bytes& nonce : {Bytes{}, Bytes(32, 7)}) {
    const auto text = W::authMessage(identity, nonce);
    ASSERT_TRUE(text);
    const auto value = json::parse(bytesOf(*text));
    ASSERT_TRUE(value && value->is_object());
    EXPECT_EQ(json::string(*value, "t"), "auth");
    // "!" is not Base64, so a missing member fails to decode. An empty fallback would decode to no
    // bytes and pass the next check.
    const auto pub = base64Decode(json::string(*value, "pub").value_or("!"));
    const auto sig = base64Decode(json::string(*value, "sig").value_or("!"));
    ASSERT_TRUE(pub && sig);
    // An Ed25519 public key has 32 bytes and a signature 64. The sizes are asserted first because
    // the comparison below runs over the length of pub.
    ASSERT_EQ(pub->size(), 32u);
    ASSERT_EQ(sig->size(), 64u);
    EXPECT_TRUE(std::equal(pub->begin(), pub->end(), identity.publicKey().begin()));

    // Label, host ID and nonce follow each other with nothing in between; a change in their order
    // or content on the signing side breaks the verification.
    Bytes message = bytesOf(HostIdentity::rendezvousLabel);
    message.insert(message.end(), identity.hostID().begin(), identity.hostID().end());
    message.insert(message.end(), nonce.begin(), nonce.end());
    EXPECT_TRUE(crypto::ed25519::verify(*pub, message, *sig));
    // One zero byte more must fail, which shows that the signature covers the exact end of the
    // nonce.
    Bytes otherNonce = message;
    otherNonce.push_back(0);
    EXPECT_FALSE(crypto::ed25519::verify(*pub, otherNonce, *sig));
  }
}

TEST(RendezvousWire, VisitTexts) {
  using V = RendezvousVisit;
  struct Case {
    std::string text;
    std::optional<V::Refusal> expected;
  };
  // 1e999 does not fit a double, so the whole text is refused and no Busy comes of it, while 1e9
  // is read and cut to 86400. A string or a negative retryAfter keeps the refusal and only takes
  // the default of 60.
  const std::vector<Case> cases = {
      {R"({"t":"offline"})", V::Offline{}},
      {R"({"t":"busy"})", V::Busy{60}},
      {R"({"t":"busy","retryAfter":30})", V::Busy{30}},
      {R"({"t":"slow-down","retryAfter":5})", V::Busy{5}},
      {R"({"t":"busy","retryAfter":"30"})", V::Busy{60}},
      {R"({"t":"busy","retryAfter":-1})", V::Busy{60}},
      {R"({"t":"busy","retryAfter":1e999})", std::nullopt},
      {R"({"t":"busy","retryAfter":1e9})", V::Busy{86400}},
      {R"({"t":"welcome"})", std::nullopt},
      {R"({"t":null})", std::nullopt},
      {"[]", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(W::parseVisitText(c.text), c.expected);
  }
}

TEST(RendezvousWire, UrlsJoinAndRewrite) {
  const std::string id = "00112233445566778899aabbccddeeff";
  struct Case {
    std::string base;
    std::string host;
    std::string visit;
  };
  // The first two rows hold the joining rules: a query stays at the end, behind the added path,
  // and a base ending in a slash gets no second one. A base that is already wss passes through
  // unchanged.
  const std::vector<Case> cases = {
      {"https://h:8443/rv?k=v", "wss://h:8443/rv/v1/host/" + id + "?k=v", "wss://h:8443/rv/v1/c/" + id + "?k=v"},
      {"https://h/rv/", "wss://h/rv/v1/host/" + id, "wss://h/rv/v1/c/" + id},
      {"http://127.0.0.1:8700", "ws://127.0.0.1:8700/v1/host/" + id, "ws://127.0.0.1:8700/v1/c/" + id},
      {"wss://h", "wss://h/v1/host/" + id, "wss://h/v1/c/" + id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const auto base = http::Url::parse(c.base);
    ASSERT_TRUE(base);
    // Built in two steps, as the route functions leave the scheme alone.
    EXPECT_EQ(W::webSocketURL(W::hostURL(*base, id)).text(), c.host);
    EXPECT_EQ(W::webSocketURL(W::visitURL(*base, id)).text(), c.visit);
  }
  const auto base = *http::Url::parse("https://h:8443/rv?k=v");
  EXPECT_EQ(W::turnURL(base).text(), "https://h:8443/rv/v1/turn?k=v");
  EXPECT_EQ(W::turnUsedURL(base).text(), "https://h:8443/rv/v1/turn/used?k=v");
  // The same base with its k=v gone, while the path and port stay.
  EXPECT_EQ(W::loggable(base), "https://h:8443/rv");
  EXPECT_EQ(W::webSocketURL(*http::Url::parse("ftp://h/x")).scheme, "ftp");
}

TEST(RendezvousWire, BaseCheck) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://rendezvous.example", true}, {"wss://203.0.113.1:8443/rv", true},
      {"http://127.0.0.1:8700", true},      {"http://[::1]:8700", true},
      {"ws://localhost:1", true},           {"http://203.0.113.1:8700", false},
      {"ws://rendezvous.example", false},   {"ftp://127.0.0.1/", false},
      {"file://127.0.0.1/x", false},
  };
  for (const auto& [text, accepted] : cases) {
    SCOPED_TRACE(text);
    const auto url = http::Url::parse(text);
    // The URL itself has to parse, so that a false below comes from acceptableBase and not from
    // the parser.
    ASSERT_TRUE(url);
    EXPECT_EQ(W::acceptableBase(*url), accepted);
  }
}

TEST(RendezvousCredential, TurnServers) {
  using C = RendezvousVisit::Credential;
  // Without a port 3478 is filled in, and an IPv6 host keeps its brackets so that the port stays
  // separable. An empty query passes like transport=udp, whereas transport=tcp and the unknown
  // foo=1 are refused. The scheme has to be lower-case "turn", and 70000 is above the highest
  // port, 65535.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"turn:192.0.2.2", "192.0.2.2:3478"},
      {"turn:192.0.2.3:3478?transport=udp", "192.0.2.3:3478"},
      {"turn:192.0.2.2?transport=tcp", std::nullopt},
      {"turn:192.0.2.3:3478?foo=1", std::nullopt},
      {"turn:[2001:db8::1]", "[2001:db8::1]:3478"},
      {"turn:[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"turn:h?", "h:3478"},
      {"turns:192.0.2.2", std::nullopt},
      {"TURN:192.0.2.2", std::nullopt},
      {"stun:192.0.2.2", std::nullopt},
      {"turn:", std::nullopt},
      {"turn:?transport=udp", std::nullopt},
      {"turn:h:port", std::nullopt},
      {"turn:h:70000", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(C::turnServer(url), expected);
  }
}

TEST(RendezvousCredential, Answers) {
  using C = RendezvousVisit::Credential;
  struct Case {
    std::string body;
    std::optional<C> expected;
  };
  // Ends in a comma, so each row has to go on with at least one more member.
  const std::string who = R"("username":"u","password":"p",)";
  // The first usable entry of urls wins: in the first row the stun and the tcp entries are passed
  // over and the third is taken. Optional members are lenient: a ttl that is a string, zero or
  // negative gives 120, and a renew that is no string is dropped. The needed ones are strict: a
  // single number among the urls voids the whole answer.
  const std::vector<Case> cases = {
      {"{" + who + R"("urls":["stun:192.0.2.1","turn:192.0.2.2?transport=tcp","turn:192.0.2.3:3478?transport=udp"],"ttl":300,"renew":"r"})",
       C{"u", "p", "192.0.2.3:3478", 300, "r"}},
      {"{" + who + R"("urls":["turns:192.0.2.9","turn:192.0.2.2"]})", C{"u", "p", "192.0.2.2:3478", 120, std::nullopt}},
      {"{" + who + R"("urls":["turn:h"],"ttl":"300","renew":5})", C{"u", "p", "h:3478", 120, std::nullopt}},
      {"{" + who + R"("urls":["turn:h"],"ttl":0})", C{"u", "p", "h:3478", 120, std::nullopt}},
      {"{" + who + R"("urls":["turn:h"],"ttl":-1})", C{"u", "p", "h:3478", 120, std::nullopt}},
      {"{" + who + R"("urls":["turn:h"],"ttl":1e999})", std::nullopt},
      {"{" + who + R"("urls":["turn:h"],"ttl":1e7})", C{"u", "p", "h:3478", 86400, std::nullopt}},
      {"{" + who + R"("urls":["turn:h", 5]})", std::nullopt},
      {"{" + who + R"("urls":[]})", std::nullopt},
      {"{" + who + R"("urls":["stun:h"]})", std::nullopt},
      {"{" + who + R"("urls":"turn:h"})", std::nullopt},
      {R"({"username":"u","urls":["turn:h"]})", std::nullopt},
      {R"({"username":1,"password":"p","urls":["turn:h"]})", std::nullopt},
      {R"(["turn:h"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto got = C::parse(bytesOf(c.body));
    // Reports only that the two differ; the trace tells which row it was.
    EXPECT_TRUE(got == c.expected);
  }
  // Valid in every other way, but its 70000 bytes of padding take it past 64 KiB, so nothing
  // except the size can refuse it.
  std::string big = "{" + who + R"("urls":["turn:h"],"pad":")" + std::string(70000, 'x') + "\"}";
  EXPECT_FALSE(C::parse(bytesOf(big)));
}

}  // namespace
}  // namespace qx
