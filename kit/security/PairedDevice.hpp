#pragma once
// A device let in on this host: its id (lower-case hex of the id bytes granted at pairing), its
// name, its key (the psk of its sessions), when it was paired and when it was last seen.
#include <optional>
#include <string>

#include "kit/protocol/Bytes.hpp"
#include "kit/security/Json.hpp"

namespace qx {

struct PairedDevice {
  std::string id;
  std::string name;
  Bytes key;  // secret
  Date pairedAt;
  std::optional<Date> lastSeen;

  PairedDevice() = default;
  PairedDevice(std::string id, std::string name, Bytes key, Date pairedAt, std::optional<Date> lastSeen = {});
  PairedDevice(const PairedDevice&) = default;
  PairedDevice& operator=(const PairedDevice&) = default;
  PairedDevice(PairedDevice&&) = default;
  PairedDevice& operator=(PairedDevice&&) = default;
  ~PairedDevice();

  // Every date is finite, so toJson gives a record that reads back.
  bool encodable() const;
  // {"id", "name", "key" (Base64), "pairedAt", "lastSeen" (left out when absent)}.
  json::Value toJson() const;
  // Absent when a required member is missing or mistyped; "lastSeen" missing or null is absent.
  static std::optional<PairedDevice> fromJson(const json::Value& value);

  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

}  // namespace qx
