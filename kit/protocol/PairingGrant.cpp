/*
 * Turns a pairing grant into bytes and back, with both directions relying on the same layout:
 * deviceID at 0, key at 16, hostID at 48 and the name from 64 to the end.
 */
#include "kit/protocol/PairingGrant.hpp"

#include <algorithm>
#include <ostream>

#include "kit/protocol/Hex.hpp"
#include "kit/protocol/Text.hpp"

namespace qx {

Bytes PairingGrant::encoded() const {
  const std::string name = utf8Prefix(macName, maxNameBytes);
  Bytes out;
  out.reserve(minBytes + name.size());
  out.insert(out.end(), deviceID.begin(), deviceID.end());
  out.insert(out.end(), key.begin(), key.end());
  if (hostID.size() == 16) {
    out.insert(out.end(), hostID.begin(), hostID.end());
  } else {
    // Zeros hold the sixteen bytes open, so the name still starts at offset 64.
    out.insert(out.end(), 16, 0);
  }
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

std::optional<PairingGrant> PairingGrant::decode(ByteView bytes) {
  if (bytes.size() < minBytes) return std::nullopt;
  PairingGrant g;
  std::copy_n(bytes.begin(), 16, g.deviceID.begin());
  std::copy_n(bytes.begin() + 16, 32, g.key.begin());
  g.hostID.assign(bytes.begin() + 48, bytes.begin() + 64);
  // The size check above keeps subspan in range; for exactly 64 bytes it yields an empty name.
  g.macName = cleanName(decodeUTF8(bytes.subspan(minBytes)), maxNameBytes);
  return g;
}

std::optional<std::string> PairingGrant::hostIDText() const {
  // all_of holds for an empty range, so an empty hostID is absent without a test of its own.
  if (std::all_of(hostID.begin(), hostID.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return hexString(hostID);
}

void PrintTo(const PairingGrant& grant, std::ostream* os) {
  *os << "PairingGrant{deviceID " << hexString(grant.deviceID) << ", key hidden, hostID " << hexString(grant.hostID)
      << ", macName \"" << grant.macName << "\"}";
}

}  // namespace qx
