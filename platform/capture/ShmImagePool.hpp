#pragma once
// A fixed set of image segments shared with the X server (MIT-SHM), each as large as one
// monitor picture. Segments are owner-only: created by the server and mapped from its fd, or
// SysV segments of mode 0600 marked for removal as soon as the server has attached them.
// Without MIT-SHM the segments are plain memory filled from GetImage replies. A segment handed
// out as a PixelBuffer comes back on that buffer's last release; the pool never grows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/capture/ShmMode.hpp"
#include "platform/video/PixelBuffer.hpp"

struct xcb_connection_t;

namespace qx {

class ShmImagePool {
 public:
  struct Segment;

  // Nothing when a segment cannot be made or attached. Call on the connection's thread.
  static std::unique_ptr<ShmImagePool> create(xcb_connection_t* connection, std::size_t bytes, int count, ShmMode mode);
  // Detaches every segment from the server; buffers still out keep their memory until released.
  ~ShmImagePool();
  ShmImagePool(const ShmImagePool&) = delete;
  ShmImagePool& operator=(const ShmImagePool&) = delete;

  ShmMode mode() const { return mode_; }
  std::size_t segmentBytes() const { return bytes_; }
  // A free segment's index, or nothing when every one is out.
  std::optional<int> acquire();
  // Gives an acquired segment back without handing it out.
  void release(int index);
  std::uint32_t xcbSegment(int index) const;
  std::uint8_t* memory(int index) const;
  // Hands an acquired segment out as a BGRA picture; it returns to the pool on last release.
  PixelBuffer wrap(int index, int width, int height, int stride);
  std::size_t freeCount() const;
  // SysV ids of the segments (SysV mode only), for tests of their permissions.
  std::vector<int> sysvIds() const;

 private:
  struct Shelf;
  ShmImagePool() = default;

  xcb_connection_t* connection_ = nullptr;
  ShmMode mode_ = ShmMode::none;
  std::size_t bytes_ = 0;
  std::vector<std::shared_ptr<Segment>> segments_;
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace qx
