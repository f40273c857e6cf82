/*
 * Encodes, parses and checks a ticket made of fixed-size fields. body() is the shared base:
 * bytes() adds the signature for the wire, and signedBytes() puts the label in front for signing.
 * fromBytes() only splits the fields; the hash, the time and the signature are looked at in
 * isValid().
 */
#include "kit/security/RelayTicket.hpp"

#include <algorithm>

#include "platform/crypto/Crypto.hpp"
#include "platform/crypto/Ed25519.hpp"

namespace qx {
namespace {

void putU32BE(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t readU32BE(ByteView b) {
  return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
         (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

}  // namespace

Bytes RelayTicket::body() const {
  Bytes out(hostID.begin(), hostID.end());
  putU32BE(out, sessionID);
  putU32BE(out, expires);
  out.insert(out.end(), publicKey.begin(), publicKey.end());
  return out;
}

// The label is not part of bytes(), so signer and checker must hold the same one; changing it
// makes existing signatures fail.
Bytes RelayTicket::signedBytes() const {
  Bytes out(label.begin(), label.end());
  const Bytes b = body();
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes RelayTicket::bytes() const {
  Bytes out = body();
  out.insert(out.end(), signature.begin(), signature.end());
  return out;
}

std::optional<RelayTicket> RelayTicket::fromBytes(ByteView b) {
  // The exact length lets the fixed offsets below (0, 16, 20, 24, 56) be read without further
  // checks.
  if (b.size() != encodedLength) return std::nullopt;
  RelayTicket t;
  std::copy_n(b.begin(), 16, t.hostID.begin());
  t.sessionID = readU32BE(b.subspan(16, 4));
  t.expires = readU32BE(b.subspan(20, 4));
  std::copy_n(b.begin() + 24, 32, t.publicKey.begin());
  std::copy_n(b.begin() + 56, 64, t.signature.begin());
  return t;
}

bool RelayTicket::isValid(double now) const {
  const auto digest = crypto::sha256(publicKey);
  if (!std::equal(hostID.begin(), hostID.end(), digest.begin())) return false;
  // With now = 1000, expires may be 1001 to 1660.
  const double e = static_cast<double>(expires);
  // Written so that a NaN clock fails both comparisons.
  if (!(now < e) || !(e <= now + lifetime + clockAllowance)) return false;
  return crypto::ed25519::verify(publicKey, signedBytes(), signature);
}

}  // namespace qx
