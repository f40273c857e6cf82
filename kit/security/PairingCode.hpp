#pragma once
// The code a host shows to let a new device in: a 10-byte secret, the host's macID and, when
// known, its direct address. Shown as typed text (16 base-32 symbols in groups of four) and as a
// qxremote://pair link; both ends derive the pairing handshake's psk from the secret.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/protocol/Bytes.hpp"

namespace qx {

// Base 32 over "0123456789ABCDEFGHJKMNPQRSTVWXYZ", most significant bits first, no padding.
std::string base32Encode(ByteView bytes);
// Typed text: case-insensitive, '-' and ' ' skipped, O read as 0 and I, L as 1; absent for any
// other character or for leftover bits that are more than 4 or not all zero.
std::optional<Bytes> base32Decode(std::string_view text);

struct PairingCode {
  static constexpr std::size_t secretLength = 10;
  static constexpr std::size_t maxMacIDLength = 64;
  static constexpr std::string_view keyLabel = "QX pairing v1";

  std::array<std::uint8_t, secretLength> secret{};  // secret
  std::string macID;                                // lower-case hex
  std::optional<std::string> host;                  // "address:port", IPv6 in brackets

  PairingCode() = default;
  PairingCode(const std::array<std::uint8_t, secretLength>& secret, std::string macID,
              std::optional<std::string> host = {});
  PairingCode(const PairingCode&) = default;
  PairingCode& operator=(const PairingCode&) = default;
  PairingCode(PairingCode&&) = default;
  PairingCode& operator=(PairingCode&&) = default;
  ~PairingCode();

  // A fresh secret from the secure random source.
  static PairingCode make(std::string macID, std::optional<std::string> host = {});
  // From a scanned link; absent for anything but a valid pairing link.
  static std::optional<PairingCode> fromURL(std::string_view link);
  // From typed text and a macID known otherwise; host absent.
  static std::optional<PairingCode> fromCode(std::string_view code, std::string_view macID);

  // "XXXX-XXXX-XXXX-XXXX".
  std::string code() const;
  // qxremote://pair?v=1&mac=<macID>&s=<16 symbols>[&ip=<host>].
  std::string url() const;
  // SHA-256(keyLabel || secret): the psk of the pairing handshake. macID is not in it; it is
  // bound through the handshake prologue.
  std::array<std::uint8_t, 32> pairingKey() const;

  // 1 to 64 characters of "0123456789abcdef".
  static bool isValidMacID(std::string_view macID);

  friend bool operator==(const PairingCode&, const PairingCode&) = default;
};

}  // namespace qx
