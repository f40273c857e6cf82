#include "kit/protocol/VideoFragment.hpp"

#include <algorithm>

namespace qx::Packetizer {

std::vector<VideoFragment> split(std::uint32_t frameID, bool keyframe, std::uint64_t captureNs,
                                 ByteView data) {
  const std::size_t n = std::min(data.size(), maxPayload * maxFragments);
  const std::size_t count = std::max<std::size_t>(1, (n + maxPayload - 1) / maxPayload);
  const SharedBytes frame(data.first(n));
  std::vector<VideoFragment> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(VideoFragment{frameID, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(count), keyframe,
                                captureNs, frame.slice(i * maxPayload, maxPayload)});
  }
  return out;
}

}  // namespace qx::Packetizer
