#include "kit/media/Ladder.hpp"

#include <algorithm>

namespace qx {

Ladder Ladder::forBitrate(std::int64_t bitrate, int fps) {
  if (bitrate >= 2'000'000) {
    return {bitrate, fps, 1.0};
  }
  if (bitrate >= 1'000'000) {
    return {bitrate, std::min(fps, 30), 1.0};
  }
  return {bitrate, std::min(fps, 30), 0.5};
}

}  // namespace qx
