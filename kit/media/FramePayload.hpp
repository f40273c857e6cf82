#pragma once
// The bytes of one encoded video frame: a count byte, that many parameter sets each behind a
// 16-bit little-endian length, then the body (NAL units behind 32-bit big-endian lengths).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kit/protocol/Bytes.hpp"

namespace qx::FramePayload {

struct Unpacked {
  std::vector<Bytes> parameterSets;
  Bytes body;
  friend bool operator==(const Unpacked&, const Unpacked&) = default;
};

// A set longer than 65 535 bytes is cut to that length. More than 255 sets is a programmer
// error (std::length_error): callers check before packing.
Bytes pack(std::span<const Bytes> parameterSets, ByteView body);

// Nothing for an empty input, a cut length field or a set longer than the bytes left.
std::optional<Unpacked> unpack(ByteView payload);

}  // namespace qx::FramePayload
