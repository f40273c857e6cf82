#pragma once
// A host this controller has paired with, as the store of known hosts keeps it.
#include <optional>
#include <string>

#include "kit/protocol/Bytes.hpp"
#include "kit/security/Json.hpp"

namespace qx {

struct PairedMac {
  std::string id;        // the host's macID, from its pairing code
  std::string name;      // the host's name as given at pairing
  std::string deviceID;  // this controller's id on that host, lower-case hex
  Bytes key;             // secret: the psk of sessions with that host
  std::optional<std::string> host;    // the address the pairing code carried
  Date pairedAt;
  std::optional<std::string> hostID;  // lower-case hex; absent when the host granted none

  PairedMac() = default;
  PairedMac(std::string id, std::string name, std::string deviceID, Bytes key, std::optional<std::string> host,
            Date pairedAt, std::optional<std::string> hostID);
  PairedMac(const PairedMac&) = default;
  PairedMac& operator=(const PairedMac&) = default;
  PairedMac(PairedMac&&) = default;
  PairedMac& operator=(PairedMac&&) = default;
  ~PairedMac();

  // "host" and "hostID" are written only when present; missing or null reads as absent.
  // Every date is finite, so toJson gives a record that reads back.
  bool encodable() const { return pairedAt.finite(); }
  json::Value toJson() const;
  static std::optional<PairedMac> fromJson(const json::Value& value);

  friend bool operator==(const PairedMac&, const PairedMac&) = default;
};

}  // namespace qx
