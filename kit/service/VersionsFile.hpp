#pragma once
// The signed versions file: per platform the lowest version that may still be used. The
// envelope {"body": text, "sig": Base64 DER} carries the body as text, and the signature covers
// exactly the UTF-8 bytes of that text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kit/protocol/Bytes.hpp"
#include "platform/crypto/EcdsaP256.hpp"

namespace qx {

struct VersionsFile {
  std::int64_t seq = 0;
  std::map<std::string, std::string> min;

  // Absent unless the envelope decodes, the signature verifies under the key, the body holds an
  // integer "seq" of at least 1 and every "min" value is a version text.
  static std::optional<VersionsFile> parse(ByteView bytes, const crypto::p256::PublicKey& publicKey);

  friend bool operator==(const VersionsFile&, const VersionsFile&) = default;
};

}  // namespace qx
