#pragma once
// What the host gives a newly let-in device: its id and key, the host's id and the host's name.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "kit/protocol/Bytes.hpp"

namespace qx {

struct PairingGrant {
  static constexpr std::size_t minBytes = 64;  // the fixed head; the name runs to the end
  static constexpr std::size_t maxNameBytes = 64;

  std::array<std::uint8_t, 16> deviceID{};
  std::array<std::uint8_t, 32> key{};
  Bytes hostID;         // 16 bytes, or anything else to mean "no identity" (sent as zeros)
  std::string macName;  // UTF-8

  // 64 to 128 bytes: deviceID, key, hostID (16 zeros unless exactly 16 bytes), then the name
  // cut at a character boundary to 64 bytes.
  Bytes encoded() const;

  // Absent for fewer than 64 bytes; the name is decoded leniently and cleaned.
  static std::optional<PairingGrant> decode(ByteView bytes);

  // Lower-case hex of hostID; absent when it is empty or all zeros.
  std::optional<std::string> hostIDText() const;

  friend bool operator==(const PairingGrant&, const PairingGrant&) = default;
};

// Test and debug printing; the key is never written.
void PrintTo(const PairingGrant& grant, std::ostream* os);

}  // namespace qx
