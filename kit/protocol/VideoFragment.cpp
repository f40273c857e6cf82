#include "kit/protocol/VideoFragment.hpp"

#include <algorithm>
#include <utility>

namespace qx::Packetizer {

std::vector<VideoFragment> split(std::uint32_t frameID, bool keyframe, std::uint64_t captureNs,
                                 ByteView data) {
  const std::size_t n = data.size();
  const std::size_t count = std::max<std::size_t>(1, std::min((n + maxPayload - 1) / maxPayload, maxFragments));
  std::vector<VideoFragment> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = std::min(n, i * maxPayload);
    const std::size_t end = std::min(n, begin + maxPayload);
    VideoFragment f;
    f.frameID = frameID;
    f.index = static_cast<std::uint16_t>(i);
    f.count = static_cast<std::uint16_t>(count);
    f.keyframe = keyframe;
    f.captureNs = captureNs;
    f.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(begin),
                     data.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace qx::Packetizer
