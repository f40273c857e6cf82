#pragma once
// The type-length-value list of optional extras in handshake payloads: a type byte, a 16-bit
// little-endian length, the value; records one after another.
#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include "kit/protocol/Bytes.hpp"

namespace qx {

enum class PayloadPart : std::uint8_t {
  candidates = 1,  // a candidate list
  ticket = 2,      // an encoded relay ticket
  resume = 3,      // a resume secret
};

// Values longer than 65535 bytes are cut to their first 65535.
Bytes encodeParts(std::span<const std::pair<PayloadPart, Bytes>> parts);

// Never fails: a later record of a type replaces an earlier one, unknown types are skipped, and a
// record that runs past the end stops decoding (it and anything after are ignored).
std::map<PayloadPart, Bytes> decodeParts(ByteView bytes);

}  // namespace qx
