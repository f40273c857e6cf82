/*
 * Tests version parsing, signature checking, the rules for accepting a file and the final
 * comparison, without network or disk. Keys signs documents as a publisher would, and World stands
 * for the server and the store while counting what fetch does with them. Most tests are tables of
 * cases, with the case name or input printed on failure. Because the signatures are real, a
 * document can be made wrong in one respect while the rest of it stays valid.
 */
#include "kit/service/KillSwitch.hpp"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/EcdsaP256.hpp"
#include "platform/encoding/Base64.hpp"

namespace qx {
namespace {

using crypto::p256::PublicKey;
using crypto::p256::SigningKey;

Bytes bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Each object has its own key pair, so a second Keys acts as a foreign signer. signer must come
// before key, which is built from it.
struct Keys {
  SigningKey signer = SigningKey::generate();
  PublicKey key = *PublicKey::fromPem(signer.publicKeyPem());

  // The envelope around body, signed over the body text.
  Bytes envelope(const std::string& body) const {
    const auto sig = signer.sign(bytesOf(body));
    // The body goes in as a JSON string, not as a nested object, so its exact text survives for
    // the signature check.
    return bytesOf(nlohmann::json{{"body", body}, {"sig", base64Encode(sig)}}.dump());
  }
};

// One pair shared by the tests, generated at first use. A test that needs a mismatch makes its own
// Keys.
const Keys& keys() {
  static const Keys k;
  return k;
}

// The good cases show padding with zeros and leading zeros being ignored. The rejected ones cover
// a fifth group, a tenth digit, empty groups, signs, spaces and digits outside ASCII.
TEST(ParseVersion, ReadsUpToFourDigitGroups) {
  using V = std::array<std::uint32_t, 4>;
  const struct {
    const char* text;
    std::optional<V> want;
  } cases[] = {
      {"2", V{2, 0, 0, 0}},
      {"1.2.3.4", V{1, 2, 3, 4}},
      {"01.2", V{1, 2, 0, 0}},
      {"999999999", V{999999999, 0, 0, 0}},
      {"1.2.3.4.5", std::nullopt},
      {"1234567890", std::nullopt},
      {"1..2", std::nullopt},
      {".1", std::nullopt},
      {"1.", std::nullopt},
      {"", std::nullopt},
      {"1.2.x", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1.-2", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) EXPECT_EQ(parseVersion(c.text), c.want) << c.text;
}

TEST(VersionsFileParse, AcceptsOnlyASignedBodyWithAValidSeqAndVersions) {
  const Keys& k = keys();
  const struct {
    const char* name;
    std::string body;
    std::optional<VersionsFile> want;
  } cases[] = {
      {"typical", R"({"seq":3,"min":{"linux":"1.2","macos":"2.0.1"}})", VersionsFile{3, {{"linux", "1.2"}, {"macos", "2.0.1"}}}},
      {"no min", R"({"seq":1})", VersionsFile{1, {}}},
      {"null min", R"({"seq":1,"min":null})", VersionsFile{1, {}}},
      {"other members ignored", R"({"seq":2,"note":"x","min":{}})", VersionsFile{2, {}}},
      {"escapes inside the body", "{\"seq\":4,\"min\":{\"li\\u006eux\":\"1.0\"},\"n\":\"a\\\"b\\/c\"}",
       VersionsFile{4, {{"linux", "1.0"}}}},
      {"seq zero", R"({"seq":0})", std::nullopt},
      {"seq negative", R"({"seq":-3})", std::nullopt},
      {"seq fractional", R"({"seq":2.0})", std::nullopt},
      {"seq text", R"({"seq":"2"})", std::nullopt},
      {"seq missing", R"({"min":{}})", std::nullopt},
      {"one bad version", R"({"seq":2,"min":{"linux":"1.0","macos":"1.2.x"}})", std::nullopt},
      {"version not text", R"({"seq":2,"min":{"linux":1}})", std::nullopt},
      {"min not an object", R"({"seq":2,"min":["1.0"]})", std::nullopt},
      {"body not JSON", "seq=2", std::nullopt},
      {"body an array", "[1]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionsFile::parse(k.envelope(c.body), k.key), c.want) << c.name;
}

TEST(VersionsFileParse, TheSignatureCoversTheExactBodyText) {
  const Keys& k = keys();
  const std::string body = R"({"seq":5,"min":{"linux":"1.0"}})";
  const std::string sig = base64Encode(k.signer.sign(bytesOf(body)));
  const auto signedEnvelope = [&](const std::string& b, const std::string& s) {
    return bytesOf(nlohmann::json{{"body", b}, {"sig", s}}.dump());
  };
  // Shows that the helper builds an acceptable document, so the failures below come from what each
  // case changes.
  ASSERT_TRUE(VersionsFile::parse(signedEnvelope(body, sig), k.key));

  const Keys other;
  const std::string envelopeText = nlohmann::json{{"body", body}, {"sig", "x"}}.dump();
  // A valid signature by the right key, but over the whole document instead of the body text, so
  // it must not pass.
  const std::string overEnvelope = base64Encode(k.signer.sign(bytesOf(envelopeText)));
  // Signs the right text, but with a key on another curve than the P-256 one used to verify.
  const std::string p384 = base64Encode(SigningKey::generate(SigningKey::Curve::p384).sign(bytesOf(body)));
  const struct {
    const char* name;
    Bytes document;
  } cases[] = {
      {"re-indented body", signedEnvelope(R"({ "seq": 5, "min": {"linux": "1.0"} })", sig)},
      {"one character changed", signedEnvelope(R"({"seq":5,"min":{"linux":"1.1"}})", sig)},
      {"signed by another key", other.envelope(body)},
      {"signature over the envelope", signedEnvelope(body, overEnvelope)},
      {"signature by a P-384 key", signedEnvelope(body, p384)},
      {"signature not Base64", signedEnvelope(body, sig + "!")},
      {"signature with white space", signedEnvelope(body, " " + sig)},
      {"missing sig", bytesOf(nlohmann::json{{"body", body}}.dump())},
      {"body not a string", bytesOf(nlohmann::json{{"body", nlohmann::json::parse(body)}, {"sig", sig}}.dump())},
      {"envelope not JSON", bytesOf("{\"body\":")},
  };
  for (const auto& c : cases) EXPECT_FALSE(VersionsFile::parse(c.document, k.key)) << c.name;
}

// 1.9 is below 1.10 because groups compare as numbers, while as text it would be above. Platform
// names match exactly, so "Linux" finds no entry and even 0.1 is not out of date.
TEST(KillSwitchIsOutOfDate, ComparesFourNumbersAgainstThePlatformMinimum) {
  const VersionsFile file{1, {{"linux", "1.2"}, {"macos", "1.10"}}};
  const struct {
    const char* platform;
    std::optional<std::string_view> version;
    bool want;
  } cases[] = {
      {"linux", "1.1.9", true},   {"linux", "1.2", false},    {"linux", "1.2.0", false},  // a prefix is not lower
      {"linux", "1.2.0.1", false}, {"macos", "1.9", true},    {"macos", "1.10", false},
      {"macos", "1.11", false},   {"Linux", "0.1", false},    {"windows", "0.1", false},
      {"linux", std::nullopt, false}, {"linux", "1.x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KillSwitch::isOutOfDate(file, c.platform, c.version), c.want)
        << c.platform << " " << c.version.value_or("(none)");
  }
  // No file, or a file without minimums, leaves nothing to compare with, so a very low version
  // still passes.
  EXPECT_FALSE(KillSwitch::isOutOfDate(std::nullopt, "linux", "0.1"));
  EXPECT_FALSE(KillSwitch::isOutOfDate(VersionsFile{1, {}}, "linux", "0.1"));
  EXPECT_TRUE(KillSwitch::isOutOfDate(true, file, "linux", "1.0"));
  // The same inputs as the line above give true when enabled, so only the flag makes the
  // difference.
  EXPECT_FALSE(KillSwitch::isOutOfDate(false, file, "linux", "1.0"));
}

// A server and a defaults store in memory, counting what fetch does.
struct World {
  // Empty stands for a transport failure, as opposed to an answer with a bad status.
  std::optional<KillSwitch::HttpAnswer> answer;
  // std::less<> lets find take the string_view key without building a string first.
  std::map<std::string, Bytes, std::less<>> stored;
  int gets = 0;
  int writes = 0;
  std::string lastUrl;

  // The callables keep a pointer to this World, so it must stay alive and in place for as long as
  // the environment is used.
  KillSwitch::Environment environment() {
    return {
        [this](std::string_view url) {
          ++gets;
          lastUrl = url;
          return answer;
        },
        [this](std::string_view key) -> std::optional<Bytes> {
          auto it = stored.find(key);
          if (it == stored.end()) return std::nullopt;
          return it->second;
        },
        [this](std::string_view key, ByteView bytes) {
          ++writes;
          stored[std::string(key)] = Bytes(bytes.begin(), bytes.end());
        },
    };
  }
};

// Covers each way fetch can end, checking the returned seq, the stored bytes and the number of
// writes apart from each other. A rewrite of identical bytes would show up only in the write
// count.
TEST(KillSwitchFetch, KeepsTheNewestValidCopyByteForByte) {
  const Keys& k = keys();
  const Bytes seq5 = k.envelope(R"({"seq":5,"min":{"linux":"1.0"}})");
  // Lets the stored bytes tell which document won, which the parsed values could not.
  const Bytes seq5Again = k.envelope(R"({"min":{"linux":"1.0"},"seq":5})");  // same values, other bytes
  const Bytes seq5Changed = k.envelope(R"({"seq":5,"min":{"linux":"2.0"}})");
  const Bytes seq4 = k.envelope(R"({"seq":4,"min":{"linux":"3.0"}})");
  const Bytes seq6 = k.envelope(R"({"seq":6})");
  // Signed by a throwaway key, so it does not verify under k. Its seq of 9 would beat every served
  // file if it were trusted, yet the case serving seq 4 expects 4 to replace it.
  const Bytes unsigned5 = Keys().envelope(R"({"seq":9})");
  const struct {
    const char* name;
    std::optional<Bytes> stored;
    std::optional<KillSwitch::HttpAnswer> answer;
    std::optional<std::int64_t> wantSeq;
    std::optional<Bytes> wantStored;
    int wantWrites;
  } cases[] = {
      {"nothing stored, fresh accepted", std::nullopt, KillSwitch::HttpAnswer{200, seq5}, 5, seq5, 1},
      {"older served", seq5, KillSwitch::HttpAnswer{200, seq4}, 5, seq5, 0},
      {"same seq, same map", seq5, KillSwitch::HttpAnswer{200, seq5Again}, 5, seq5, 0},
      {"same seq, changed map", seq5, KillSwitch::HttpAnswer{200, seq5Changed}, 5, seq5Changed, 1},
      {"newer served", seq5, KillSwitch::HttpAnswer{200, seq6}, 6, seq6, 1},
      {"not modified", seq5, KillSwitch::HttpAnswer{304, {}}, 5, seq5, 0},
      {"not found", seq5, KillSwitch::HttpAnswer{404, seq6}, 5, seq5, 0},
      {"server error", std::nullopt, KillSwitch::HttpAnswer{500, seq6}, std::nullopt, std::nullopt, 0},
      {"garbage body", seq5, KillSwitch::HttpAnswer{200, bytesOf("<html>")}, 5, seq5, 0},
      {"transport failure", seq5, std::nullopt, 5, seq5, 0},
      {"stored copy no longer verifies", unsigned5, KillSwitch::HttpAnswer{200, seq4}, 4, seq4, 1},
      {"stored copy not verifying, no answer", unsigned5, std::nullopt, std::nullopt, unsigned5, 0},
  };
  for (const auto& c : cases) {
    World world;
    world.answer = c.answer;
    if (c.stored) world.stored["qx.versions"] = *c.stored;
    const auto got = KillSwitch::fetch("https://example.invalid/v", "qx.versions", k.key, world.environment());
    EXPECT_EQ(got ? std::optional<std::int64_t>(got->seq) : std::nullopt, c.wantSeq) << c.name;
    const auto it = world.stored.find("qx.versions");
    // In the last case the copy that does not verify is still there: fetch returns nothing but
    // does not erase it.
    EXPECT_EQ(it == world.stored.end() ? std::nullopt : std::optional<Bytes>(it->second), c.wantStored) << c.name;
    EXPECT_EQ(world.writes, c.wantWrites) << c.name;
    // The server is asked once in every case, even when a valid copy is already stored.
    EXPECT_EQ(world.gets, 1) << c.name;
    EXPECT_EQ(world.lastUrl, "https://example.invalid/v") << c.name;
  }
}

TEST(KillSwitchFetch, WithoutAKeyAsksNothing) {
  World world;
  // This copy would verify under the shared key, so the empty result shows that a missing key
  // stops fetch before the store can answer.
  world.stored["qx.versions"] = keys().envelope(R"({"seq":5})");
  EXPECT_FALSE(KillSwitch::fetch("https://example.invalid/v", "qx.versions", std::nullopt, world.environment()));
  EXPECT_EQ(world.gets, 0);
  EXPECT_EQ(world.writes, 0);
}

TEST(KillSwitchCheck, FetchesInTheBackgroundThenCompares) {
  const Keys& k = keys();
  // The platform is a plain lookup key, so "other" has its own minimum of 9, and 2.0 is out of
  // date there while it would be current for linux.
  const Bytes file = k.envelope(R"({"seq":3,"min":{"linux":"2.0","other":"9"}})");
  const struct {
    const char* name;
    std::optional<std::string> version;
    std::string platform;
    bool withKey;
    bool want;
  } cases[] = {
      {"below the minimum", "1.9.9", "linux", true, true},
      {"at the minimum", "2", "linux", true, false},
      {"another platform's minimum", "2.0", "other", true, true},
      {"no entry for the platform", "0.1", "mac", true, false},
      {"no version", std::nullopt, "linux", true, false},
      {"no key: nothing asked", "1.0", "linux", false, false},
  };
  for (const auto& c : cases) {
    World world;
    world.answer = KillSwitch::HttpAnswer{200, file};
    std::thread::id asker;
    auto environment = world.environment();
    // Wraps the in-memory get to note which thread calls it. inner holds its own copy of the old
    // callable, so replacing the member does not make it call itself.
    environment.get = [&, inner = environment.get](std::string_view url) {
      asker = std::this_thread::get_id();
      return inner(url);
    };
    auto result = KillSwitch::check("https://example.invalid/v", "qx.versions", c.version, c.platform,
                                    c.withKey ? std::optional<PublicKey>(k.key) : std::nullopt, environment);
    // The time limit turns a stuck task into a reported failure of this check.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    EXPECT_EQ(result.get(), c.want) << c.name;
    // Read only after get() has returned: the finished future orders the worker's writes before
    // these reads, so World needs no lock.
    EXPECT_EQ(world.gets, c.withKey ? 1 : 0) << c.name;
    if (c.withKey) {
      // Only checked with a key, since without one get is never called and asker keeps its empty
      // id.
      EXPECT_NE(asker, std::this_thread::get_id()) << c.name << ": fetched on the caller's thread";
    }
  }
}

// The rule is tried with no environment at all: the caller hands over the stored file, the status
// and the body.
TEST(KillSwitchChoose, TakesAFreshFileNotOlderThanTheStoredOne) {
  const Keys& k = keys();
  const Bytes seq5 = k.envelope(R"({"seq":5})");
  const Bytes seq4 = k.envelope(R"({"seq":4})");
  const VersionsFile stored{5, {{"linux", "1"}}};
  EXPECT_EQ(KillSwitch::choose(std::nullopt, 200, ByteView(seq4), k.key)->seq, 4);
  // Equal seq is enough for the fresh file to win, even though it drops the linux entry the stored
  // one had.
  EXPECT_EQ(KillSwitch::choose(stored, 200, ByteView(seq5), k.key), (VersionsFile{5, {}}));
  EXPECT_EQ(KillSwitch::choose(stored, 200, ByteView(seq4), k.key), stored);
  // The body is valid and of equal seq in this check and the next, so only the status, wrong here
  // and absent there, keeps the stored file.
  EXPECT_EQ(KillSwitch::choose(stored, 404, ByteView(seq5), k.key), stored);
  EXPECT_EQ(KillSwitch::choose(stored, std::nullopt, ByteView(seq5), k.key), stored);
  EXPECT_EQ(KillSwitch::choose(stored, 200, std::nullopt, k.key), stored);
}

}  // namespace
}  // namespace qx
