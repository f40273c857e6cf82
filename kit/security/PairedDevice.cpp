/*
 * Builds device records, converts them to and from JSON, and wipes the key bytes when a record is
 * destroyed. toJson writes dates without checking them, so encodable has to be asked first.
 */
#include "kit/security/PairedDevice.hpp"

#include "platform/crypto/Crypto.hpp"

namespace qx {

PairedDevice::PairedDevice(std::string id_, std::string name_, Bytes key_, Date pairedAt_, std::optional<Date> lastSeen_)
    : id(std::move(id_)), name(std::move(name_)), key(std::move(key_)), pairedAt(pairedAt_), lastSeen(lastSeen_) {}

PairedDevice::~PairedDevice() { crypto::cleanse(key); }

bool PairedDevice::encodable() const { return pairedAt.finite() && (!lastSeen || lastSeen->finite()); }

json::Value PairedDevice::toJson() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["name"] = name;
  v["key"] = json::bytes(key);
  v["pairedAt"] = json::date(pairedAt);
  if (lastSeen) v["lastSeen"] = json::date(*lastSeen);
  return v;
}

std::optional<PairedDevice> PairedDevice::fromJson(const json::Value& value) {
  auto id = json::string(value, "id");
  auto name = json::string(value, "name");
  auto key = json::bytes(value, "key");
  auto pairedAt = json::date(value, "pairedAt");
  auto lastSeen = json::optionalDate(value, "lastSeen");
  // lastSeen is two optionals deep: the outer one is empty for a wrong type and fails the record,
  // the inner one is empty when the member is missing or null. So "lastSeen":"x" is refused and
  // "lastSeen":null accepted.
  if (!id || !name || !key || !pairedAt || !lastSeen) return std::nullopt;
  return PairedDevice(std::move(*id), std::move(*name), std::move(*key), *pairedAt, *lastSeen);
}

}  // namespace qx
