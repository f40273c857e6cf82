/*
 * Checks the crypto wrappers against known answers from JSON files, against OpenSSL's own HKDF,
 * and against each other, as when open() undoes seal(). The vectors are stored as hex: fromHex()
 * and arrayHex() decode them, and bytes() turns fixed-size results into Bytes so that both sides
 * compare directly. load() keeps each parsed file for the whole run, and several tests read the
 * same one. Beside the known answers, the tests try altered, shortened and empty input.
 */
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "platform/crypto/Aead.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "platform/crypto/X25519.hpp"

namespace qx::crypto {
namespace {

using nlohmann::json;

// Takes two digits for each byte and ignores a single digit left at the end: 0aff1 gives 0a and
// ff.
Bytes fromHex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A wrong length is reported as a failure but does not stop the test. The copy is bounded by the
// shorter length, so it stays in range, and missing bytes are zero.
template <std::size_t N>
std::array<std::uint8_t, N> arrayHex(const std::string& text) {
  Bytes bytes = fromHex(text);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

template <typename A>
Bytes bytes(const A& a) {
  return Bytes(a.begin(), a.end());
}

// Parsed once and kept, so tests may hold references into it.
const json& load(const std::string& name) {
  // A map does not move its elements when others are added, so references handed out earlier stay
  // valid.
  static std::map<std::string, json> cache;
  auto found = cache.find(name);
  if (found == cache.end()) {
    std::ifstream in(std::string(QX_CRYPTO_TESTDATA) + "/" + name);
    // The last argument turns exceptions off, so a missing or malformed file gives a discarded
    // value, which the next check reports by name.
    json doc = json::parse(in, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << name;
    found = cache.emplace(name, std::move(doc)).first;
  }
  return found->second;
}

TEST(Sha256, MatchesPublishedDigests) {
  // On a const document operator[] does not create missing keys, so the key must be present in the
  // file.
  for (const auto& v : load("hash-rfc.json")["sha256"]) {
    SCOPED_TRACE(v["source"].get<std::string>());
    Bytes message = fromHex(v["message"]);
    EXPECT_EQ(bytes(sha256(message)), fromHex(v["digest"]));
    // Hashing in pieces gives the same digest as hashing the whole.
    const std::size_t half = message.size() / 2;
    // With an odd length the second piece is the longer one, 3 bytes splitting into 1 and 2. An
    // empty message gives two empty views.
    EXPECT_EQ(bytes(sha256({View(message).first(half), View(message).subspan(half)})),
              fromHex(v["digest"]));
  }
}

TEST(HmacSha256, MatchesRfc4231) {
  for (const auto& v : load("crypto-rfc.json")["hmac_sha256"]) {
    SCOPED_TRACE(v["source"].get<std::string>());
    Bytes key = fromHex(v["key"]);
    Bytes data = fromHex(v["data"]);
    EXPECT_EQ(bytes(hmacSha256(key, data)), fromHex(v["hmac_sha256"]));
    // Cuts after three bytes, so each vector's data must have at least three.
    EXPECT_EQ(bytes(hmacSha256(key, {View(data).first(3), View(data).subspan(3)})),
              fromHex(v["hmac_sha256"]));
  }
  // A key longer than the block is hashed first (RFC 4231 test case 6).
  Bytes longKey(131, 0xaa);
  std::string text = "Test Using Larger Than Block-Size Key - Hash Key First";
  // 131 bytes are more than the 64-byte block of SHA-256, which is what makes HMAC hash the key
  // first.
  EXPECT_EQ(bytes(hmacSha256(longKey, View(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))),
            fromHex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"));
}

// OpenSSL's own HKDF with salt = chaining key, key = input and no info.
Bytes referenceHkdf(View salt, View ikm, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  // The parameters hold pointers, not copies, so digest, ikm and salt must stay alive until the
  // derivation has run.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_end()};
  static std::uint8_t none = 0;
  // data() of an empty span may be null, so an empty key is passed as a real address with length
  // 0. Index 1 is the key entry of the array above.
  if (ikm.empty()) params[1] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, &none, 0);
  Bytes out(length);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

TEST(NoiseHkdf, MatchesRfc5869AndOpenSslHkdf) {
  const auto& v = load("hash-rfc.json")["hkdf_sha256"][0];
  // HMAC zero-pads short keys, so an empty salt equals 32 zero bytes as the chaining key.
  const Bytes zeros(32, 0);
  auto out = noiseHkdf(zeros, fromHex(v["ikm"]), 2);
  ASSERT_EQ(out.size(), 2u);
  Bytes joined = bytes(out[0]);
  joined.insert(joined.end(), out[1].begin(), out[1].end());
  // Two outputs give 64 bytes and the vector has 42, so this checks the first output and ten bytes
  // of the second.
  EXPECT_EQ(Bytes(joined.begin(), joined.begin() + 42), fromHex(v["okm"]));

  struct Case { Bytes ck; Bytes input; };
  // Covers an empty input, one of 32 bytes and one of 100, which is longer than a SHA-256 block.
  const Case cases[] = {
      {Bytes(32, 0x11), {}},
      {fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), Bytes(32, 0x7f)},
      {Bytes(32, 0xfe), Bytes(100, 0x01)},
  };
  for (const auto& c : cases) {
    // HKDF output is one stream of 32-byte blocks, each built on the one before. Counts 1, 2 and 3
    // are thus compared as 32, 64 and 96 joined bytes.
    for (int count : {1, 2, 3}) {
      auto outputs = noiseHkdf(c.ck, c.input, count);
      ASSERT_EQ(outputs.size(), static_cast<std::size_t>(count));
      Bytes all;
      for (const auto& o : outputs) all.insert(all.end(), o.begin(), o.end());
      EXPECT_EQ(all, referenceHkdf(c.ck, c.input, all.size())) << "count " << count;
    }
  }
}

TEST(Aead, MatchesRfc8439AndReusesItsContext) {
  const auto& v = load("crypto-rfc.json")["chacha20poly1305_aead"][0];
  const auto key = arrayHex<32>(v["key"]);
  const auto nonce = arrayHex<12>(v["nonce"]);
  const Bytes ad = fromHex(v["aad"]);
  const Bytes plaintext = fromHex(v["plaintext"]);
  Bytes expected = fromHex(v["ciphertext"]);
  const Bytes tag = fromHex(v["tag"]);
  // The file keeps ciphertext and tag apart, while seal() returns them as one buffer with the tag
  // last.
  expected.insert(expected.end(), tag.begin(), tag.end());

  EXPECT_EQ(Aead::seal(key, nonce, ad, plaintext), expected);
  auto opened = Aead::open(key, nonce, ad, expected);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plaintext);

  // One context, many messages: each gives what a fresh context gives.
  Aead aead(key);
  // The nonce repeats here just because the same message is sealed again for a known answer;
  // different messages under one key need different nonces.
  for (int round = 0; round < 3; ++round) {
    Bytes out(plaintext.size() + Aead::tagLength);
    ASSERT_TRUE(aead.seal(nonce, ad, plaintext, out));
    EXPECT_EQ(out, expected);
    Bytes back(plaintext.size());
    ASSERT_TRUE(aead.open(nonce, ad, out, back));
    EXPECT_EQ(back, plaintext);
    // In place.
    Bytes inPlace = plaintext;
    inPlace.resize(plaintext.size() + Aead::tagLength);
    // Both spans are taken after resize(), which may move the buffer. They start at the same
    // address, the exact aliasing that seal() allows.
    ASSERT_TRUE(aead.seal(nonce, ad, std::span(inPlace).first(plaintext.size()), inPlace));
    EXPECT_EQ(inPlace, expected);
  }
  // Empty plaintext and empty AD still give a verifying tag.
  Bytes emptySealed = Aead::seal(key, nonce, {}, {});
  EXPECT_EQ(emptySealed.size(), Aead::tagLength);
  // Success here holds an empty vector, so has_value() is what tells it from a refusal.
  EXPECT_TRUE(Aead::open(key, nonce, {}, emptySealed).has_value());
}

TEST(Aead, RefusesEveryAlteration) {
  const auto& v = load("crypto-rfc.json")["chacha20poly1305_aead"][0];
  const auto key = arrayHex<32>(v["key"]);
  const auto nonce = arrayHex<12>(v["nonce"]);
  const Bytes ad = fromHex(v["aad"]);
  const Bytes sealed = Aead::seal(key, nonce, ad, fromHex(v["plaintext"]));
  Aead aead(key);
  struct Case { const char* what; Bytes ad; Bytes sealed; Aead::Nonce nonce; };
  std::vector<Case> cases;
  Bytes flippedBody = sealed; flippedBody[0] ^= 1;
  Bytes flippedTag = sealed; flippedTag.back() ^= 0x80;
  // Needs associated data of at least four bytes.
  Bytes flippedAd = ad; flippedAd[3] ^= 4;
  Aead::Nonce otherNonce = nonce; otherNonce[0] ^= 1;
  cases.push_back({"body bit", ad, flippedBody, nonce});
  cases.push_back({"tag bit", ad, flippedTag, nonce});
  cases.push_back({"ad bit", flippedAd, sealed, nonce});
  cases.push_back({"nonce", ad, sealed, otherNonce});
  // Sixteen bytes are the shortest input that reaches the tag check, here as an empty text with a
  // tag made for another one. The next two cases, of 15 and 0 bytes, are turned away by length
  // alone.
  cases.push_back({"cut to the tag", ad, Bytes(sealed.end() - 16, sealed.end()), nonce});
  cases.push_back({"shorter than a tag", ad, Bytes(sealed.begin(), sealed.begin() + 15), nonce});
  cases.push_back({"empty", ad, {}, nonce});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Aead::open(key, c.nonce, c.ad, c.sealed).has_value());
    // The size computed below would wrap for shorter input, so those cases go through the one-shot
    // form only.
    if (c.sealed.size() >= Aead::tagLength) {
      // The filler makes the wipe visible, since a zeroed buffer would pass even if open() never
      // wrote to it. For the input cut to the tag, out is empty and the check holds trivially.
      Bytes out(c.sealed.size() - Aead::tagLength, 0x55);
      EXPECT_FALSE(aead.open(c.nonce, c.ad, c.sealed, out));
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    }
  }
  // The context still opens a good message after refusals.
  Bytes out(sealed.size() - Aead::tagLength);
  EXPECT_TRUE(aead.open(nonce, ad, sealed, out));
}

TEST(X25519, MatchesRfc7748) {
  const auto& vectors = load("crypto-rfc.json")["x25519"];
  for (const auto& v : vectors) {
    SCOPED_TRACE(v["source"].get<std::string>());
    // Entries come in two shapes, a single scalar multiplication or a whole exchange between two
    // parties; those of neither shape are passed over here.
    if (v.contains("scalar")) {
      auto key = x25519::PrivateKey::fromRaw(arrayHex<32>(v["scalar"]));
      ASSERT_TRUE(key.has_value());
      auto shared = key->agree(arrayHex<32>(v["u"]));
      ASSERT_TRUE(shared.has_value());
      EXPECT_EQ(bytes(*shared), fromHex(v["output"]));
    } else if (v.contains("alice_private")) {
      auto alice = x25519::PrivateKey::fromRaw(arrayHex<32>(v["alice_private"]));
      auto bob = x25519::PrivateKey::fromRaw(arrayHex<32>(v["bob_private"]));
      ASSERT_TRUE(alice && bob);
      EXPECT_EQ(bytes(alice->publicKey()), fromHex(v["alice_public"]));
      EXPECT_EQ(bytes(bob->publicKey()), fromHex(v["bob_public"]));
      auto ab = alice->agree(bob->publicKey());
      auto ba = bob->agree(alice->publicKey());
      ASSERT_TRUE(ab && ba);
      EXPECT_EQ(bytes(*ab), fromHex(v["shared"]));
      EXPECT_EQ(bytes(*ba), fromHex(v["shared"]));
    }
  }
  // Iterated: k = u = 9, then (k, u) = (X25519(k, u), k).
  std::array<std::uint8_t, 32> k{9}, u{9};
  Bytes after1, after1000;
  for (int i = 1; i <= 1000; ++i) {
    auto key = x25519::PrivateKey::fromRaw(k);
    ASSERT_TRUE(key.has_value());
    auto r = key->agree(u);
    ASSERT_TRUE(r.has_value());
    // u must take the old k before k is overwritten with the result, or the next round would use
    // the same value twice.
    u = k;
    k = *r;
    if (i == 1) after1 = bytes(k);
  }
  after1000 = bytes(k);
  for (const auto& v : vectors) {
    const std::string source = v["source"];
    // The vectors are found by their source text, so rewording it in the file would switch these
    // checks off. The two searches do not mix, because the text for 1000 iterations does not
    // contain the one for a single iteration.
    if (source.find("after 1 iteration") != std::string::npos) {
      EXPECT_EQ(after1, fromHex(v["output"]));
    }
    if (source.find("after 1000 iterations") != std::string::npos) {
      EXPECT_EQ(after1000, fromHex(v["output"]));
    }
  }
}

TEST(X25519, RefusesSmallOrderPeersAndRoundTripsRawKeys) {
  auto key = x25519::PrivateKey::generate();
  // Values are little-endian, so {1} is the number one. Points of small order lead to an all-zero
  // shared secret whatever the private key, and agree() must return nothing for them.
  const x25519::PublicKey smallOrder[] = {
      {},                                               // zero
      {1},                                              // one
      arrayHex<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // p - 1
  };
  for (const auto& peer : smallOrder) EXPECT_FALSE(key.agree(peer).has_value());
  auto again = x25519::PrivateKey::fromRaw(key.raw());
  ASSERT_TRUE(again.has_value());
  // The public key is derived from the private one, so equal public keys show that the raw bytes
  // carried the key over.
  EXPECT_TRUE(again->publicKey() == key.publicKey());
  auto other = x25519::PrivateKey::generate();
  EXPECT_FALSE(other.publicKey() == key.publicKey());
  EXPECT_TRUE(*key.agree(other.publicKey()) == *other.agree(key.publicKey()));
}

TEST(Ed25519, MatchesRfc8032) {
  for (const auto& v : load("crypto-rfc.json")["ed25519"]) {
    SCOPED_TRACE(v["source"].get<std::string>());
    auto key = ed25519::PrivateKey::fromSeed(arrayHex<32>(v["secret_key"]));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(bytes(key->publicKey()), fromHex(v["public_key"]));
    EXPECT_EQ(bytes(key->seed()), fromHex(v["secret_key"]));
    const Bytes message = fromHex(v["message"]);
    auto signature = key->sign(message);
    ASSERT_TRUE(signature.has_value());
    // Ed25519 signing is deterministic, so the signature can be compared with fixed bytes.
    EXPECT_EQ(bytes(*signature), fromHex(v["signature"]));
    EXPECT_TRUE(ed25519::verify(key->publicKey(), message, *signature));

    Bytes longer = message;
    longer.push_back(0);
    Bytes badSignature = bytes(*signature);
    // A signature has 64 bytes, and byte 10 lies in its first half.
    badSignature[10] ^= 1;
    EXPECT_FALSE(ed25519::verify(key->publicKey(), longer, *signature));
    EXPECT_FALSE(ed25519::verify(key->publicKey(), message, badSignature));
    // verify() takes views rather than fixed arrays, so it has to refuse a key of 31 bytes and a
    // signature of 63 itself.
    EXPECT_FALSE(ed25519::verify(View(key->publicKey()).first(31), message, *signature));
    EXPECT_FALSE(ed25519::verify(key->publicKey(), message, View(*signature).first(63)));
  }
  auto fresh = ed25519::PrivateKey::generate();
  auto reloaded = ed25519::PrivateKey::fromSeed(fresh.seed());
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_TRUE(reloaded->publicKey() == fresh.publicKey());
}

TEST(ConstantTimeEqual, ComparesLengthThenContents) {
  // c differs from a in the last byte only, so a comparison that stops early would call them
  // equal.
  const Bytes a{1, 2, 3}, b{1, 2, 3}, c{1, 2, 4}, prefix{1, 2};
  EXPECT_TRUE(constantTimeEqual(a, b));
  EXPECT_FALSE(constantTimeEqual(a, c));
  // Tried in both orders, since a loop over the shorter length would find a match.
  EXPECT_FALSE(constantTimeEqual(a, prefix));
  EXPECT_FALSE(constantTimeEqual(prefix, a));
  // Default views have a null pointer, so their equality has to follow from the length, without
  // reading memory.
  EXPECT_TRUE(constantTimeEqual(View(), View()));
  EXPECT_FALSE(constantTimeEqual(View(), a));
}

TEST(RandomBytes, FillsAndDiffers) {
  Bytes first = randomBytes(32), second = randomBytes(32);
  EXPECT_EQ(first.size(), 32u);
  // Two independent draws of 32 bytes agree with a chance of 1 in 2^256, so this does not fail by
  // accident.
  EXPECT_FALSE(first == second);
  // A count of zero is allowed: the filling loop does not run and the result is empty.
  EXPECT_TRUE(randomBytes(0).empty());
}

}  // namespace
}  // namespace qx::crypto
