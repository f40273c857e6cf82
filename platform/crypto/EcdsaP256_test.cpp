/*
 * Runs the signer and the verifier against each other with fresh keys, so no fixed signature is
 * stored here. The cases cover wrong messages and keys, altered encodings, and PEM text that must
 * not load.
 */
#include "platform/crypto/EcdsaP256.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qx::crypto::p256 {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(EcdsaP256, VerifiesOnlyTheSignedMessageUnderTheSigningKey) {
  const SigningKey signer = SigningKey::generate();
  const SigningKey other = SigningKey::generate();
  const auto key = PublicKey::fromPem(signer.publicKeyPem());
  ASSERT_TRUE(key.has_value());
  const auto message = bytes("{\"seq\":3}");
  const auto signature = signer.sign(message);

  EXPECT_TRUE(key->verify(message, signature));
  EXPECT_FALSE(key->verify(bytes("{\"seq\":4}"), signature));
  EXPECT_FALSE(key->verify(message, other.sign(message)));
  // An empty message is valid input for both sides and still gets a real signature.
  EXPECT_TRUE(key->verify({}, signer.sign({})));
}

TEST(EcdsaP256, RefusesSignaturesThatAreNotStrictDer) {
  const SigningKey signer = SigningKey::generate();
  const auto key = PublicKey::fromPem(signer.publicKeyPem());
  ASSERT_TRUE(key.has_value());
  const auto message = bytes("body");
  const auto good = signer.sign(message);
  // The untouched signature must pass first, so that each refusal below comes from the change made
  // to it.
  ASSERT_TRUE(key->verify(message, good));

  auto trailing = good;
  trailing.push_back(0);
  auto flipped = good;
  // The lowest bit of s changes but the DER stays well formed, so the refusal comes from the
  // signature check itself.
  flipped[flipped.size() - 1] ^= 1;
  auto longForm = good;  // length byte rewritten in long form: still parses loosely, not DER
  longForm.erase(longForm.begin() + 1);
  // A start of 30 46 becomes 30 81 46; re-encoding gives the short form again, one byte less, and
  // the sizes differ.
  longForm.insert(longForm.begin() + 1, {0x81, static_cast<std::uint8_t>(good[1])});
  const std::vector<std::uint8_t> raw(64, 0x11);  // r || s without the ASN.1 wrapping

  struct Case {
    const char* name;
    std::vector<std::uint8_t> signature;
  } cases[] = {
      {"trailing byte", trailing}, {"flipped bit", flipped}, {"long-form length", longForm},
      {"raw r and s", raw},        {"empty", {}},
  };
  for (const auto& c : cases) EXPECT_FALSE(key->verify(message, c.signature)) << c.name;
}

TEST(EcdsaP256, ReadsOnlyP256PublicKeys) {
  EXPECT_TRUE(PublicKey::fromPem(SigningKey::generate().publicKeyPem()).has_value());
  const std::string p384 = SigningKey::generate(SigningKey::Curve::p384).publicKeyPem();
  std::string cut = SigningKey::generate().publicKeyPem();
  cut.resize(cut.size() / 2);
  // The P-384 text is sound PEM and falls at the curve check; the cut one has lost its END line.
  const std::string cases[] = {p384, cut, "", "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n",
                               "not a key"};
  for (const auto& pem : cases) EXPECT_FALSE(PublicKey::fromPem(pem).has_value()) << pem;
}

}  // namespace
}  // namespace qx::crypto::p256
