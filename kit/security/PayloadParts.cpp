/*
 * Turns typed byte values into one flat run of records and back. The encoder keeps the given order
 * and any repeats, while the decoder gathers records into a map, so both are lost.
 */
#include "kit/security/PayloadParts.hpp"

#include <algorithm>

namespace qx {

Bytes encodeParts(std::span<const std::pair<PayloadPart, Bytes>> parts) {
  Bytes out;
  for (const auto& [part, value] : parts) {
    const std::size_t length = std::min<std::size_t>(value.size(), 0xffff);
    out.push_back(static_cast<std::uint8_t>(part));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}

std::map<PayloadPart, Bytes> decodeParts(ByteView bytes) {
  std::map<PayloadPart, Bytes> parts;
  std::size_t at = 0;
  // at never exceeds the size, since the check below comes before at moves over a value, so this
  // unsigned subtraction cannot wrap.
  while (bytes.size() - at >= 3) {
    const std::uint8_t type = bytes[at];
    const std::size_t length = static_cast<std::size_t>(bytes[at + 1]) | (static_cast<std::size_t>(bytes[at + 2]) << 8);
    at += 3;
    if (bytes.size() - at < length) break;
    if (type >= 1 && type <= 3) {
      const auto value = bytes.subspan(at, length);
      parts[static_cast<PayloadPart>(type)] = Bytes(value.begin(), value.end());
    }
    at += length;
  }
  return parts;
}

}  // namespace qx
