// The STUN parser on arbitrary datagrams: success implies the first-pass test; every lookup and
// XOR address decodes without harm; the message without integrity and fingerprint encodes and
// parses back equal.
#include <algorithm>

#include "fuzz/Check.hpp"
#include "kit/outside/StunMessage.hpp"

// Runs integrity checking on the raw bytes before the parse result is known, so it must cope with
// input that is no message at all. After a successful parse it tries the lookups, then the round
// trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx;
  const std::span<const std::uint8_t> bytes(data, size);
  const bool looks = StunMessage::looksLikeStun(bytes);
  const auto parsed = StunMessage::parse(bytes);
  static const Bytes key{'k', 'e', 'y'};
  (void)StunMessage::verifyIntegrity(bytes, key);
  if (!parsed) {
    CHECK(parsed.error() == QXError::malformed() || parsed.error() == QXError::truncated());
    return 0;
  }
  CHECK(looks);
  CHECK(parsed->transactionID.size() == StunMessage::transactionIDSize);
  for (const auto& a : parsed->attributes) {
    // Asks only that some value is found: with a repeated type, the lookup may return another
    // attribute's value.
    CHECK(parsed->value(a.type).has_value());
    (void)parsed->string(a.type);
    (void)parsed->uint32(a.type);
    // Most values are not addresses and are skipped; one that decodes must survive encoding under
    // the same transaction ID.
    if (const auto address = StunMessage::xorAddress(a.value, parsed->transactionID)) {
      const auto again = StunMessage::xorAddressAttribute(a.type, *address, parsed->transactionID);
      CHECK(StunMessage::xorAddress(again.value, parsed->transactionID) == address);
    }
  }
  (void)parsed->errorCode();
  const StunMessage renewed = parsed->renewedTransaction();
  CHECK(renewed.attributes.size() == parsed->attributes.size());
  CHECK(renewed.method == parsed->method && renewed.cls == parsed->cls);

  StunMessage plain = *parsed;
  // Both attributes are computed over the message bytes before them, so they are left out of the
  // comparison.
  std::erase_if(plain.attributes, [](const StunMessage::Attribute& a) {
    return a.type == StunMessage::Type::messageIntegrity || a.type == StunMessage::Type::fingerprint;
  });
  const Bytes encoded = plain.encode();
  CHECK(!encoded.empty());
  // Attributes were only removed, so the encoding may not outgrow the input.
  CHECK(encoded.size() <= size);
  const auto back = StunMessage::parse(encoded);
  CHECK(back.has_value());
  CHECK(*back == plain);
  return 0;
}
