#pragma once
// Scales captured pictures and turns them into planar 4:4:4 when asked. Converted buffers come
// from pools keyed by format and size ("i444-1920x1080"): at most 8 keys, least recently used
// dropped, at most 4 free buffers each.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/video/PixelBuffer.hpp"

namespace qx {

class Scaler;

class PixelConverter {
 public:
  static constexpr std::size_t maxPools = 8;
  static constexpr std::size_t maxFreePerPool = 4;

  PixelConverter();
  ~PixelConverter();
  PixelConverter(const PixelConverter&) = delete;
  PixelConverter& operator=(const PixelConverter&) = delete;

  // The source itself when format and size already match; a converted buffer otherwise, or
  // nothing when the conversion cannot be done.
  std::optional<PixelBuffer> convert(const PixelBuffer& source, bool chroma444, double scale);
  // The same into a given format (bgra, i420 or i444).
  std::optional<PixelBuffer> convertTo(const PixelBuffer& source, PixelFormat format, double scale);

  // Target size for a scale: below 1, trunc(size × scale) with the lowest bit cleared, at least
  // 64; from 1 up, the size itself.
  static std::pair<int, int> targetSize(int width, int height, double scale);

  // Pool keys, most recently used first.
  std::vector<std::string> poolKeys() const;

 private:
  struct Entry;
  Entry& entryFor(PixelFormat format, int width, int height);

  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Entry>> entries_;  // front = most recently used
};

}  // namespace qx
