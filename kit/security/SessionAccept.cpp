/*
 * Writes and reads the host's answer as a fixed head, a name and a tail of optional records.
 * encoded() builds the whole thing again with fewer candidates until it fits. decode() insists on
 * the head and the name but accepts an answer whose records are absent or unreadable.
 */
#include "kit/security/SessionAccept.hpp"

#include <span>
#include <utility>

#include "kit/protocol/Text.hpp"
#include "kit/security/PayloadParts.hpp"

namespace qx {
namespace {

Bytes encodeWith(std::uint32_t sessionID, const std::string& name, std::span<const Candidate> candidates,
                 const std::optional<Bytes>& ticket) {
  Bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(sessionID >> (8 * i)));
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  std::vector<std::pair<PayloadPart, Bytes>> parts;
  if (!candidates.empty()) parts.emplace_back(PayloadPart::candidates, Candidate::encode(candidates));
  if (ticket) parts.emplace_back(PayloadPart::ticket, *ticket);
  const Bytes tail = encodeParts(parts);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace

Bytes SessionAccept::encoded() const {
  // Cut the name before its length byte is written.
  const std::string name = utf8Prefix(macName, maxNameBytes);
  std::span<const Candidate> list(candidates);
  if (list.size() > Candidate::maxCount) list = list.first(Candidate::maxCount);
  // Each pass drops one candidate, so the loop ends. With a 64-byte name the part before the
  // records is 4 + 1 + 64 = 69 bytes and a ticket record adds a 3-byte header, so a ticket over
  // 464 - 72 = 392 bytes is left out.
  for (;;) {
    Bytes out = encodeWith(sessionID, name, list, ticket);
    if (out.size() <= maxEncodedBytes) return out;
    if (list.empty()) return encodeWith(sessionID, name, list, std::nullopt);
    list = list.first(list.size() - 1);
  }
}

std::optional<SessionAccept> SessionAccept::decode(ByteView bytes) {
  // Five bytes are the id and the length byte; checking them first also keeps the subtraction
  // below from wrapping.
  if (bytes.size() < 5) return std::nullopt;
  SessionAccept accept;
  accept.sessionID = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                     (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  const std::size_t nameLength = bytes[4];
  if (bytes.size() - 5 < nameLength) return std::nullopt;
  accept.macName = cleanName(decodeUTF8(bytes.subspan(5, nameLength)), maxNameBytes);
  // Step over the name by its length on the wire, since the cleaned name may differ in length.
  auto parts = decodeParts(bytes.subspan(5 + nameLength));
  if (auto found = parts.find(PayloadPart::candidates); found != parts.end()) {
    if (auto list = Candidate::decode(found->second)) accept.candidates = std::move(*list);
  }
  if (auto found = parts.find(PayloadPart::ticket); found != parts.end()) accept.ticket = std::move(found->second);
  return accept;
}

}  // namespace qx
