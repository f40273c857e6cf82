// The versions file: the raw bytes as a document, and the same bytes as a body signed at run
// time, so that the body reader is reached past the signature. An accepted file has seq >= 1 and
// only version texts; a version text read back from its numbers gives the same numbers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/service/KillSwitch.hpp"
#include "kit/service/VersionsFile.hpp"
#include "platform/crypto/EcdsaP256.hpp"
#include "platform/encoding/Base64.hpp"

namespace {

struct Key {
  qx::crypto::p256::SigningKey signer = qx::crypto::p256::SigningKey::generate();
  qx::crypto::p256::PublicKey key = *qx::crypto::p256::PublicKey::fromPem(signer.publicKeyPem());
};

void check(const std::optional<qx::VersionsFile>& file) {
  if (!file) return;
  if (file->seq < 1) std::abort();
  for (const auto& [platform, version] : file->min) {
    if (!qx::parseVersion(version)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Key k;
  const qx::ByteView bytes(data, size);
  check(qx::VersionsFile::parse(bytes, k.key));

  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto v = qx::parseVersion(text)) {
    const std::string again = std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." +
                              std::to_string((*v)[2]) + "." + std::to_string((*v)[3]);
    if (qx::parseVersion(again) != v) std::abort();
  }

  const nlohmann::json envelope{{"body", text}, {"sig", qx::base64Encode(k.signer.sign(bytes))}};
  const std::string document = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  check(qx::VersionsFile::parse(qx::ByteView(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()), k.key));
  return 0;
}
