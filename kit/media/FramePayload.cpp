#include "kit/media/FramePayload.hpp"

#include <algorithm>
#include <stdexcept>

namespace qx::FramePayload {

Bytes pack(std::span<const Bytes> parameterSets, ByteView body) {
  if (parameterSets.size() > 255) {
    throw std::length_error("FramePayload::pack: more than 255 parameter sets");
  }
  std::size_t size = 1 + body.size();
  for (const Bytes& s : parameterSets) {
    size += 2 + std::min<std::size_t>(s.size(), 65535);
  }
  Bytes out;
  out.reserve(size);
  out.push_back(static_cast<std::uint8_t>(parameterSets.size()));
  for (const Bytes& s : parameterSets) {
    const std::size_t n = std::min<std::size_t>(s.size(), 65535);
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<Unpacked> unpack(ByteView payload) {
  if (payload.empty()) {
    return std::nullopt;
  }
  const std::size_t count = payload[0];
  ByteView rest = payload.subspan(1);
  Unpacked out;
  out.parameterSets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (rest.size() < 2) {
      return std::nullopt;
    }
    const std::size_t n = static_cast<std::size_t>(rest[0]) | (static_cast<std::size_t>(rest[1]) << 8);
    rest = rest.subspan(2);
    if (rest.size() < n) {
      return std::nullopt;
    }
    out.parameterSets.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
    rest = rest.subspan(n);
  }
  out.body.assign(rest.begin(), rest.end());
  return out;
}

}  // namespace qx::FramePayload
