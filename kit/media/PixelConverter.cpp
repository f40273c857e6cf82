#include "kit/media/PixelConverter.hpp"

#include <algorithm>
#include <cmath>

#include "platform/video/Scaler.hpp"

namespace qx {

struct PixelConverter::Entry {
  std::string key;
  PixelPool pool;
  Scaler scaler;
  Entry(std::string k, PixelFormat f, int w, int h) : key(std::move(k)), pool(f, w, h, maxFreePerPool) {}
};

PixelConverter::PixelConverter() = default;
PixelConverter::~PixelConverter() = default;

std::pair<int, int> PixelConverter::targetSize(int width, int height, double scale) {
  if (!(scale < 1.0)) {
    return {width, height};
  }
  auto axis = [scale](int size) {
    const double scaled = std::trunc(static_cast<double>(size) * scale);
    int v = scaled > 0 ? static_cast<int>(scaled) : 0;
    v &= ~1;
    return std::max(v, 64);
  };
  return {axis(width), axis(height)};
}

PixelConverter::Entry& PixelConverter::entryFor(PixelFormat format, int width, int height) {
  std::string key = std::string(pixelFormatName(format)) + "-" + std::to_string(width) + "x" + std::to_string(height);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->key == key) {
      entries_.splice(entries_.begin(), entries_, it);
      return *entries_.front();
    }
  }
  entries_.push_front(std::make_unique<Entry>(std::move(key), format, width, height));
  while (entries_.size() > maxPools) {
    entries_.pop_back();
  }
  return *entries_.front();
}

std::optional<PixelBuffer> PixelConverter::convert(const PixelBuffer& source, bool chroma444, double scale) {
  return convertTo(source, chroma444 ? PixelFormat::i444 : source.format(), scale);
}

std::optional<PixelBuffer> PixelConverter::convertTo(const PixelBuffer& source, PixelFormat format, double scale) {
  if (source.empty()) {
    return std::nullopt;
  }
  const auto [w, h] = targetSize(source.width(), source.height(), scale);
  if (format == source.format() && w == source.width() && h == source.height()) {
    return source;
  }
  std::lock_guard lock(mutex_);
  Entry& entry = entryFor(format, w, h);
  PixelBuffer out = entry.pool.take();
  if (!entry.scaler.convert(source, out)) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> PixelConverter::poolKeys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& e : entries_) {
    keys.push_back(e->key);
  }
  return keys;
}

}  // namespace qx
