#pragma once
// The host's answer inside handshake message 2: the session id, the host's name and, for
// connections from outside, its address candidates and a relay ticket.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Candidate.hpp"

namespace qx {

struct SessionAccept {
  static constexpr std::size_t maxNameBytes = 64;
  // What handshake message 2 can carry (512-byte noise field less key and tag).
  static constexpr std::size_t maxEncodedBytes = 464;

  std::uint32_t sessionID = 0;
  std::string macName;  // UTF-8
  std::vector<Candidate> candidates;
  std::optional<Bytes> ticket;

  // sessionID (LE), name length, the name cut at a character boundary to 64 bytes, then a
  // candidates record when there are any and a ticket record when present. Never longer than
  // maxEncodedBytes: candidates are dropped from the end until it fits (a ticket too long to fit
  // even alone is dropped as well), so the reply always arrives.
  Bytes encoded() const;

  // Absent when the id, the length or the name is cut short. The name is decoded leniently and
  // cleaned; an undecodable candidates value gives no candidates; a resume record is ignored.
  static std::optional<SessionAccept> decode(ByteView bytes);

  friend bool operator==(const SessionAccept&, const SessionAccept&) = default;
};

}  // namespace qx
