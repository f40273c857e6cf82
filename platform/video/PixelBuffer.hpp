#pragma once
// A picture in memory: BGRA (one plane) or planar YCbCr 4:2:0 / 4:4:4 (three planes). Copies
// share the pixels; the storage goes back to its pool or segment on the last release.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

enum class PixelFormat : std::uint8_t { bgra, i420, i444 };

const char* pixelFormatName(PixelFormat format);

class PixelBuffer {
 public:
  static constexpr int maxPlanes = 3;

  PixelBuffer() = default;

  // Plain memory of its own, strides rounded up to 64 bytes.
  static PixelBuffer allocate(PixelFormat format, int width, int height);

  // Wraps memory owned by `storage`: planes and strides as laid out there.
  static PixelBuffer wrap(PixelFormat format, int width, int height, std::array<std::uint8_t*, maxPlanes> planes,
                          std::array<int, maxPlanes> strides, std::shared_ptr<void> storage);

  // Bytes an allocate() of this format and size takes, and its plane layout.
  static std::size_t storageSize(PixelFormat format, int width, int height);
  static void layout(PixelFormat format, int width, int height, std::uint8_t* base,
                     std::array<std::uint8_t*, maxPlanes>& planes, std::array<int, maxPlanes>& strides);

  bool empty() const { return storage_ == nullptr; }
  explicit operator bool() const { return !empty(); }

  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int planeCount() const;
  std::uint8_t* plane(int i) const { return planes_[static_cast<std::size_t>(i)]; }
  int stride(int i) const { return strides_[static_cast<std::size_t>(i)]; }
  // Width and height of plane i in samples (bytes for the YCbCr planes, pixels for BGRA).
  int planeWidth(int i) const;
  int planeHeight(int i) const;

  friend bool sameStorage(const PixelBuffer& a, const PixelBuffer& b) {
    return a.storage_ != nullptr && a.storage_ == b.storage_;
  }

 private:
  PixelFormat format_ = PixelFormat::bgra;
  int width_ = 0;
  int height_ = 0;
  std::array<std::uint8_t*, maxPlanes> planes_{};
  std::array<int, maxPlanes> strides_{};
  std::shared_ptr<void> storage_;
};

// Buffers of one format and size. A released buffer comes back for the next take() while at most
// `maxFree` are waiting; beyond that its memory is freed. Buffers may outlive the pool.
class PixelPool {
 public:
  PixelPool(PixelFormat format, int width, int height, std::size_t maxFree = 4);
  ~PixelPool();
  PixelPool(const PixelPool&) = delete;
  PixelPool& operator=(const PixelPool&) = delete;

  PixelBuffer take();

  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t freeCount() const;

 private:
  struct Shelf;
  PixelFormat format_;
  int width_;
  int height_;
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace qx
