#include "kit/protocol/Candidate.hpp"

#include <algorithm>

namespace qx {

std::string_view name(Candidate::Kind kind) {
  switch (kind) {
    case Candidate::Kind::lan: return "lan";
    case Candidate::Kind::ipv6: return "ipv6";
    case Candidate::Kind::mapped: return "mapped";
    case Candidate::Kind::stun: return "stun";
    case Candidate::Kind::relay: return "relay";
  }
  return "unknown";
}

std::string Candidate::description() const {
  std::string out(name(kind));
  return out.append(":").append(address.description());
}

Bytes Candidate::encode(std::span<const Candidate> list) {
  const std::size_t count = std::min(list.size(), maxCount);
  Bytes out;
  out.reserve(1 + count * 20);
  out.push_back(static_cast<std::uint8_t>(count));
  for (const Candidate& c : list.first(count)) {
    const auto ip = c.address.ip();
    out.push_back(rawValue(c.kind));
    out.push_back(static_cast<std::uint8_t>(ip.size()));
    out.insert(out.end(), ip.begin(), ip.end());
    out.push_back(static_cast<std::uint8_t>(c.address.port() >> 8));
    out.push_back(static_cast<std::uint8_t>(c.address.port()));
  }
  return out;
}

std::optional<std::vector<Candidate>> Candidate::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] > maxCount) return std::nullopt;
  const std::size_t count = bytes[0];
  std::size_t at = 1;
  std::vector<Candidate> list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes.size() - at < 2) return std::nullopt;
    const std::uint8_t kindByte = bytes[at];
    const std::size_t length = bytes[at + 1];
    at += 2;
    if ((length != 4 && length != 16) || bytes.size() - at < length + 2) return std::nullopt;
    const auto ip = bytes.subspan(at, length);
    const auto port = static_cast<std::uint16_t>((bytes[at + length] << 8) | bytes[at + length + 1]);
    at += length + 2;
    const auto kind = fromRaw<Kind>(kindByte);
    auto address = PeerAddress::make(ip, port);
    if (kind && address) list.push_back(Candidate{*kind, *address});
  }
  if (at != bytes.size()) return std::nullopt;
  return list;
}

}  // namespace qx

std::size_t std::hash<qx::Candidate>::operator()(const qx::Candidate& candidate) const noexcept {
  const std::size_t h = std::hash<qx::PeerAddress>{}(candidate.address);
  return h * 31u + qx::rawValue(candidate.kind);
}
