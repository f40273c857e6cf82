#pragma once
// A short-lived statement, signed with the host's identity key, that the host issued a session
// from outside. Its integers are big-endian; its time is wall-clock Unix seconds given by the
// caller.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kit/protocol/Bytes.hpp"

namespace qx {

struct RelayTicket {
  static constexpr double lifetime = 600;       // seconds, the default of makeTicket
  static constexpr double clockAllowance = 60;  // seconds a checker's clock may lag
  static constexpr std::size_t bodyLength = 56;
  static constexpr std::size_t encodedLength = 120;
  static constexpr std::string_view label = "QX relay ticket v1";

  std::array<std::uint8_t, 16> hostID{};
  std::uint32_t sessionID = 0;
  std::uint32_t expires = 0;  // Unix seconds, exclusive
  std::array<std::uint8_t, 32> publicKey{};
  std::array<std::uint8_t, 64> signature{};

  // hostID, sessionID, expires, publicKey: 56 bytes.
  Bytes body() const;
  // label || body: what the signature covers (74 bytes).
  Bytes signedBytes() const;
  // body || signature: the 120-byte wire form.
  Bytes bytes() const;
  // Absent unless exactly 120 bytes; the signature is not checked here.
  static std::optional<RelayTicket> fromBytes(ByteView bytes);

  // True only when hostID belongs to publicKey, now < expires <= now + lifetime + allowance,
  // and the signature verifies over signedBytes. This defines a well-formed, current ticket; it
  // is not authorisation: a small-order key can make an all-zero signature verify, so whoever
  // relies on a ticket must also check that its hostID is a host it knows.
  bool isValid(double now) const;

  friend bool operator==(const RelayTicket&, const RelayTicket&) = default;
};

}  // namespace qx
