#pragma once
// An address at which one end may be reachable, labelled with how it was found, and the
// byte form of a candidate list carried inside handshake payloads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Enum.hpp"
#include "kit/protocol/PeerAddress.hpp"

namespace qx {

struct Candidate {
  // Ordered by raw value, which is also the ranking order of paths.
  enum class Kind : std::uint8_t { lan, ipv6, mapped, stun, relay };

  Kind kind;
  PeerAddress address;

  // A list holds at most this many entries on the wire.
  static constexpr std::size_t maxCount = 16;

  // "lan:192.168.1.20:5000", "ipv6:[2001:db8::1]:6000".
  std::string description() const;

  // Count byte, then per entry kind, address length, address, port (big-endian); only the
  // first maxCount candidates are written.
  static Bytes encode(std::span<const Candidate> list);
  // Nothing unless the bytes are exactly one well-formed list. Entries of an unknown kind
  // are consumed and skipped.
  static std::optional<std::vector<Candidate>> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

template <>
inline constexpr std::size_t caseCount<Candidate::Kind> = 5;
inline constexpr std::array<Candidate::Kind, 5> allCandidateKinds{
    Candidate::Kind::lan, Candidate::Kind::ipv6, Candidate::Kind::mapped, Candidate::Kind::stun,
    Candidate::Kind::relay};

std::string_view name(Candidate::Kind kind);

}  // namespace qx

template <>
struct std::hash<qx::Candidate> {
  std::size_t operator()(const qx::Candidate& candidate) const noexcept;
};
