/*
 * Cuts an encoded frame into numbered pieces of at most 1100 bytes that share one buffer. Both
 * split overloads first bring the frame within 4096 pieces, by copying the kept prefix or by
 * shrinking the moved-in buffer, and then slices numbers the pieces.
 */
#include "kit/protocol/VideoFragment.hpp"

#include <algorithm>

namespace qx::Packetizer {

namespace {

std::vector<VideoFragment> slices(std::uint32_t frameID, bool keyframe, std::uint64_t captureNs,
                                  const SharedBytes& frame) {
  const std::size_t n = frame.size();
  // Rounds up: 1101 bytes give (1101 + 1099) / 1100 = 2 pieces. The max turns an empty frame into
  // one empty piece instead of none.
  const std::size_t count = std::max<std::size_t>(1, (n + maxPayload - 1) / maxPayload);
  std::vector<VideoFragment> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Both callers cap the size, so count is at most 4096 and the 16-bit casts lose nothing.
    out.push_back(VideoFragment{frameID, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(count), keyframe,
                                captureNs, frame.slice(i * maxPayload, maxPayload)});
  }
  return out;
}

}  // namespace

std::vector<VideoFragment> split(std::uint32_t frameID, bool keyframe, std::uint64_t captureNs, ByteView data) {
  return slices(frameID, keyframe, captureNs, SharedBytes(data.first(std::min(data.size(), maxPayload * maxFragments))));
}

std::vector<VideoFragment> split(std::uint32_t frameID, bool keyframe, std::uint64_t captureNs, Bytes&& data) {
  if (data.size() > maxPayload * maxFragments) data.resize(maxPayload * maxFragments);
  return slices(frameID, keyframe, captureNs, SharedBytes(std::move(data)));
}

}  // namespace qx::Packetizer
