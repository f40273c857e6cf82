#include "kit/service/VersionsFile.hpp"

#include <nlohmann/json.hpp>

#include "kit/service/KillSwitch.hpp"
#include "platform/encoding/Base64.hpp"

namespace qx {
namespace {

constexpr std::size_t maxDocument = 1 << 20;

std::optional<nlohmann::json> parseObject(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<VersionsFile> VersionsFile::parse(ByteView bytes, const crypto::p256::PublicKey& publicKey) {
  if (bytes.size() > maxDocument) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto envelope = parseObject(text);
  if (!envelope) return std::nullopt;
  const auto* body = member(*envelope, "body");
  const auto* sig = member(*envelope, "sig");
  if (body == nullptr || sig == nullptr || !body->is_string() || !sig->is_string()) return std::nullopt;

  const auto signature = base64Decode(sig->get_ref<const std::string&>());
  if (!signature) return std::nullopt;
  const std::string& bodyText = body->get_ref<const std::string&>();
  const ByteView signedBytes(reinterpret_cast<const std::uint8_t*>(bodyText.data()), bodyText.size());
  if (!publicKey.verify(signedBytes, *signature)) return std::nullopt;

  const auto inner = parseObject(bodyText);
  if (!inner) return std::nullopt;
  const auto* seq = member(*inner, "seq");
  if (seq == nullptr) return std::nullopt;
  VersionsFile file;
  if (seq->is_number_integer() && !seq->is_number_unsigned()) {
    file.seq = seq->get<std::int64_t>();
  } else if (seq->is_number_unsigned()) {
    const auto u = seq->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    file.seq = static_cast<std::int64_t>(u);
  } else {
    return std::nullopt;
  }
  if (file.seq < 1) return std::nullopt;

  if (const auto* min = member(*inner, "min"); min != nullptr && !min->is_null()) {
    if (!min->is_object()) return std::nullopt;
    for (const auto& [platform, version] : min->items()) {
      if (!version.is_string()) return std::nullopt;
      const std::string& value = version.get_ref<const std::string&>();
      if (!parseVersion(value)) return std::nullopt;
      file.min[platform] = value;
    }
  }
  return file;
}

}  // namespace qx
