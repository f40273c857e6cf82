/*
 * Turns a record of a paired host into a JSON object and back, and wipes the key when the record
 * is destroyed. Reading is all or nothing: one missing or mistyped required member rejects the
 * record.
 */
#include "kit/security/PairedMac.hpp"

#include "platform/crypto/Crypto.hpp"

namespace qx {

PairedMac::PairedMac(std::string id_, std::string name_, std::string deviceID_, Bytes key_,
                     std::optional<std::string> host_, Date pairedAt_, std::optional<std::string> hostID_)
    : id(std::move(id_)),
      name(std::move(name_)),
      deviceID(std::move(deviceID_)),
      key(std::move(key_)),
      host(std::move(host_)),
      pairedAt(pairedAt_),
      hostID(std::move(hostID_)) {}

PairedMac::~PairedMac() { crypto::cleanse(key); }

json::Value PairedMac::toJson() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["name"] = name;
  v["deviceID"] = deviceID;
  v["key"] = json::bytes(key);
  if (host) v["host"] = *host;
  v["pairedAt"] = json::date(pairedAt);
  if (hostID) v["hostID"] = *hostID;
  return v;
}

std::optional<PairedMac> PairedMac::fromJson(const json::Value& value) {
  auto id = json::string(value, "id");
  auto name = json::string(value, "name");
  auto deviceID = json::string(value, "deviceID");
  auto key = json::bytes(value, "key");
  auto host = json::optionalString(value, "host");
  auto pairedAt = json::date(value, "pairedAt");
  auto hostID = json::optionalString(value, "hostID");
  // host and hostID are optionals within optionals. The outer one is empty when the member is
  // present but mistyped, such as "host": 5; an absent or null member fills the outer one with an
  // empty inner one and passes.
  if (!id || !name || !deviceID || !key || !host || !pairedAt || !hostID) return std::nullopt;
  return PairedMac(std::move(*id), std::move(*name), std::move(*deviceID), std::move(*key), std::move(*host),
                   *pairedAt, std::move(*hostID));
}

}  // namespace qx
