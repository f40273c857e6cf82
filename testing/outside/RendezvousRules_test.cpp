/*
 * Checks the rendezvous rules without a server, passing times in as plain numbers so that limits
 * and expiries need no waiting. Most tests walk a table of inputs and expected results, with a
 * trace naming the failing row. Real host identities are generated for the proofs and tickets, so
 * signatures are truly made and verified, and the bad cases are built by changing one thing about
 * a good one. The order of the checks shows too, since a row expects one exact refusal reason even
 * where several things are wrong.
 */
#include "testing/outside/RendezvousRules.hpp"

#include <gtest/gtest.h>

#include "kit/protocol/Hex.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/security/Json.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/encoding/Base64.hpp"

namespace qx::testing::rendezvous {
namespace {

Bytes bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Takes the two fields as text already encoded, so that a case can also pass something that is not
// Base64.
std::string auth(const std::string& pub, const std::string& sig) {
  auto b = json::dump(json::Value{{"t", "auth"}, {"pub", pub}, {"sig", sig}});
  return std::string(b.begin(), b.end());
}

std::string proof(const HostIdentity& identity, ByteView nonce) {
  // signRendezvous gives an optional; dereferencing it assumes that signing with a fresh identity
  // works.
  return auth(base64Encode(identity.publicKey()), base64Encode(*identity.signRendezvous(nonce)));
}

// The unknown rows are near misses: a missing prefix, an upper-case or short id, an extra segment,
// a trailing slash.
TEST(RendezvousRules, Routes) {
  const std::string id(32, 'a');
  struct Case {
    std::string target, prefix;
    Route::Kind kind;
  } cases[] = {
      {"/v1/host/" + id, "", Route::Kind::host},
      {"/v1/host/" + id + "?k=v", "", Route::Kind::host},
      {"/rv/v1/c/" + id, "/rv", Route::Kind::visit},
      {"/rv/v1/turn", "/rv/", Route::Kind::turn},
      {"/v1/turn/used", "", Route::Kind::turnUsed},
      {"/v1/turn", "/rv", Route::Kind::unknown},
      {"/v1/host/" + std::string(32, 'A'), "", Route::Kind::unknown},  // upper case
      {"/v1/host/" + std::string(31, 'a'), "", Route::Kind::unknown},
      {"/v1/host/" + id + "/x", "", Route::Kind::unknown},
      {"/v1/c/", "", Route::Kind::unknown},
      {"/v1/turn/", "", Route::Kind::unknown},
      {"/", "", Route::Kind::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto r = route(c.target, c.prefix);
    EXPECT_EQ(r.kind, c.kind);
    // The other kinds carry no id, so it is compared for these two alone.
    if (c.kind == Route::Kind::host || c.kind == Route::Kind::visit) {
      EXPECT_EQ(r.id, id);
    }
  }
}

// A proof must fit both the path's id and the nonce sent on this connection. The rows with a
// stranger's key expect "id mismatch" and not "bad signature", because the id is compared first.
TEST(RendezvousRules, ProofMustCoverThisIdAndThisNonce) {
  const auto host = HostIdentity::generate();
  const auto stranger = HostIdentity::generate();
  const auto id = hexString(host.hostID());
  // Two nonces of the right length that differ in content, so a proof over the wrong one fails on
  // its signature and not on a length.
  const Bytes nonce(32, 7), other(32, 8);
  struct Case {
    const char* what;
    std::string text;
    std::optional<Bytes> nonce;
    AuthOutcome::Kind kind;
    std::string reason;
  } cases[] = {
      {"correct", proof(host, nonce), nonce, AuthOutcome::Kind::accepted, ""},
      {"empty nonce is signed too", proof(host, {}), Bytes{}, AuthOutcome::Kind::accepted, ""},
      {"another nonce", proof(host, other), nonce, AuthOutcome::Kind::refused, "bad signature"},
      {"another host's key", proof(stranger, nonce), nonce, AuthOutcome::Kind::refused, "id mismatch"},
      {"stranger's key with host's signature",
       auth(base64Encode(stranger.publicKey()), base64Encode(*host.signRendezvous(nonce))), nonce,
       AuthOutcome::Kind::refused, "id mismatch"},
      {"bad base64", auth("***", "***"), nonce, AuthOutcome::Kind::refused, "bad base64"},
      {"short key", auth(base64Encode(Bytes(31, 1)), base64Encode(Bytes(64, 1))), nonce, AuthOutcome::Kind::refused,
       "wrong length"},
      {"no challenge", proof(host, nonce), std::nullopt, AuthOutcome::Kind::refused, "no challenge"},
      {"not an auth", R"({"t":"hello"})", nonce, AuthOutcome::Kind::ignored, ""},
      {"not json", "auth", nonce, AuthOutcome::Kind::ignored, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The id is the host's in each row, also where the message comes from the stranger.
    const auto out = checkAuth(bytes(c.text), id, c.nonce);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.reason, c.reason);
    if (c.kind == AuthOutcome::Kind::accepted) {
      EXPECT_TRUE(out.publicKey == host.publicKey());
    }
  }
  // The message is label || id || nonce, which is what the identity signs.
  const auto message = authMessage(host.hostID(), nonce);
  // The label "QX rendezvous v1" is 16 bytes long, as is the id, and the nonce is 32: 64 in all.
  EXPECT_EQ(message.size(), 16u + 16u + 32u);
  // Ties the two sides together: what the identity signs must be byte for byte what authMessage
  // builds.
  EXPECT_TRUE(crypto::ed25519::verify(host.publicKey(), message, *host.signRendezvous(nonce)));
}

TEST(RendezvousRules, MailboxFrames) {
  // 258 is 1 * 256 + 2, so the last two bytes of the number are 1 and 2 and a swapped byte order
  // would show.
  EXPECT_EQ(mailboxFrame(258, Bytes{9}), (Bytes{0, 0, 1, 2, 9}));
  auto split = splitMailboxFrame(Bytes{0, 0, 1, 2, 9, 8});
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, 258u);
  EXPECT_EQ(split->second, (Bytes{9, 8}));
  // Four bytes hold a mailbox number but no message, which is refused like an empty frame.
  EXPECT_FALSE(splitMailboxFrame(Bytes{0, 0, 1, 2}));
  EXPECT_FALSE(splitMailboxFrame(Bytes{}));
}

// A member of the wrong type, a null, an array or an empty body must give no request, just as both
// members together do.
TEST(RendezvousRules, TurnBodies) {
  struct Case {
    std::string body;
    int kind;  // 0 none, 1 ticket, 2 renew
  } cases[] = {
      {R"({"ticket":"AAAA"})", 1}, {R"({"renew":"ab"})", 2},         {R"({"ticket":"A","renew":"b"})", 0},
      {R"({})", 0},                {R"({"ticket":5})", 0},           {R"(["ticket"])", 0},
      {"not json", 0},             {R"({"renew":null})", 0},         {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parseTurnRequest(bytes(c.body));
    // index() is 0 for a ticket and 1 for a renewal, so adding 1 leaves 0 free for no request.
    EXPECT_EQ(r ? static_cast<int>(r->index()) + 1 : 0, c.kind);
  }
  EXPECT_EQ(parseUsedReport(bytes(R"({"username":"u1"})")), "u1");
  EXPECT_FALSE(parseUsedReport(bytes(R"({"username":1})")));
}

TEST(RendezvousRules, TicketsNeedTheRegisteredHostsKey) {
  const auto host = HostIdentity::generate();
  const auto stranger = HostIdentity::generate();
  // A fixed time, used both to make and to check the tickets, keeps the result independent of the
  // machine's clock.
  const double now = 1.8e9;
  const auto good = base64Encode(host.makeTicket(1, now, 600)->bytes());
  auto tamperedBytes = host.makeTicket(1, now, 600)->bytes();
  // The byte after the 16 of the host id. Flipping one bit leaves id, key and expiry as they were,
  // so the signature is the one check left to fail.
  tamperedBytes[16] ^= 1;  // session id
  // Knows the host alone, so a stranger's ticket, though valid in itself, names an id that is not
  // registered.
  auto registered = [&](const std::string& id) -> std::optional<PublicKey> {
    if (id == hexString(host.hostID())) return host.publicKey();
    return std::nullopt;
  };
  // Answers for any id with the stranger's key, which leaves the good ticket to fail at the final
  // key comparison.
  auto wrongKey = [&](const std::string&) -> std::optional<PublicKey> { return stranger.publicKey(); };
  struct Case {
    const char* what;
    std::string ticket;
    std::function<std::optional<PublicKey>(const std::string&)> keyOf;
    std::optional<std::string> refusal;
  } cases[] = {
      {"good", good, registered, std::nullopt},
      {"expired", base64Encode(host.makeTicket(1, now - 601, 600)->bytes()), registered, "expired"},
      {"too far ahead", base64Encode(host.makeTicket(1, now + 100, 600)->bytes()), registered, "too far ahead"},
      {"tampered", base64Encode(tamperedBytes), registered, "bad signature"},
      {"stranger's own ticket", base64Encode(stranger.makeTicket(1, now, 600)->bytes()), registered,
       "host not registered"},
      {"registered under another key", good, wrongKey, "key not the host's"},
      {"wrong length", base64Encode(Bytes(119, 0)), registered, "wrong length"},
      {"not base64", "!!!!", registered, "bad base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string id;
    // The times in the rows: made at now - 601 for 600 s, a ticket ended one second ago; made at
    // now + 100, it ends at now + 700, beyond the lifetime and clock allowance.
    EXPECT_EQ(refuseTicket(c.ticket, now, c.keyOf, &id), c.refusal);
  }
}

TEST(RendezvousRules, RenewTokensAreSingleUseAndExpire) {
  RenewTokens tokens;
  Credential c{"user", "pass", {"turn:127.0.0.1:3478?transport=udp"}, 120, {}};
  const auto a = tokens.issue(c, 0);
  // 16 random bytes written as hex.
  EXPECT_EQ(a.size(), 32u);
  const auto b = tokens.issue(c, 0);
  // The same credential at the same time still gives a new token.
  EXPECT_NE(a, b);
  auto first = tokens.redeem(a, 10);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->password == "pass");
  EXPECT_EQ(first->username, "user");
  // Time 11 is far from the expiry at 180, so the refusal comes from the use at 10.
  EXPECT_FALSE(tokens.redeem(a, 11));         // used
  EXPECT_FALSE(tokens.redeem("0123", 11));    // unknown
  // Exactly 0 + 120 + 60: the limit itself is outside the token's life.
  EXPECT_FALSE(tokens.redeem(b, 180));        // ttl + 60 has passed
  const auto d = tokens.issue(c, 200);
  // Issued at 200, it expires at 380, so 379.9 is just inside.
  EXPECT_TRUE(tokens.redeem(d, 379.9));
}

// Host "a" uses up its ten answers at seconds 0 to 9, and "b" is not affected by that.
TEST(RendezvousRules, RateLimitIsPerHostPerMinute) {
  RateLimit limit;
  for (int i = 0; i < answersPerMinute; ++i) EXPECT_TRUE(limit.allow("a", i));
  EXPECT_FALSE(limit.allow("a", 30));
  EXPECT_TRUE(limit.allow("b", 30));
  // The window now starts at 0.5, so the answer at 0 drops out and nine remain.
  EXPECT_TRUE(limit.allow("a", 60.5));  // the first answer is a minute old
  // Answers 1 to 9 and the one at 60.5 make ten again; the next place opens at 61.
  EXPECT_FALSE(limit.allow("a", 60.6));
}

TEST(RendezvousRules, ServerTexts) {
  // Parsed back and not compared as text, so the order of the members does not matter.
  auto challenge = json::parse(bytes(challengeText(Bytes(32, 1))));
  ASSERT_TRUE(challenge);
  EXPECT_EQ(json::string(*challenge, "t"), "challenge");
  EXPECT_EQ(base64Decode(*json::string(*challenge, "nonce")), Bytes(32, 1));
  EXPECT_EQ(okText(), R"({"t":"ok"})");
  EXPECT_EQ(turnUrl("::1", 3478), "turn:[::1]:3478?transport=udp");
  auto body = json::parse(bytes(credentialBody({"u", "p", {"turn:a"}, 300, "ab"})));
  ASSERT_TRUE(body);
  // The ttl must arrive as a JSON number, not as text.
  EXPECT_EQ((*body)["ttl"], 300);
  EXPECT_EQ((*body)["urls"][0], "turn:a");
}

}  // namespace
}  // namespace qx::testing::rendezvous
