#pragma once
// A synchronous grab of one rectangle of the root window into a pool segment, with the pointer
// drawn in at its position minus the cursor's hotspot. Used by the capture stream and, on its
// own connection, by benchmarks. One thread at a time.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/ShmMode.hpp"
#include "platform/video/PixelBuffer.hpp"

struct xcb_connection_t;

namespace qx {

class ShmImagePool;

class ScreenGrabber {
 public:
  enum class GrabError : std::uint8_t {
    noFreeSegment,  // every segment is still held by a frame
    badMatch,       // the rectangle no longer fits the root (a monitor shrank)
    connection,     // the connection broke
    failed,         // any other refusal
  };
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // A grabber of the rectangle on a connection of its own, with its own pool of `poolSize`
  // segments. Nothing when the display cannot be used.
  static std::unique_ptr<ScreenGrabber> connect(const std::string& display, Rect rect, ShmMode mode, int poolSize,
                                                bool drawCursor = true);

  // On a connection and pool the caller owns (both outlive the grabber).
  ScreenGrabber(xcb_connection_t* connection, std::uint32_t root, Rect rect, ShmImagePool& pool, bool drawCursor);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Grabs now. With a pointer position given (root coordinates) the grabber does not ask the
  // server for it.
  std::expected<PixelBuffer, GrabError> grab(std::optional<std::pair<int, int>> pointer = std::nullopt);

  // The cursor's shape changed: fetch its image again before the next blend.
  void cursorChanged() { cursorStale_ = true; }
  const Rect& rect() const { return rect_; }
  ShmImagePool& pool() { return *pool_; }

 private:
  bool refreshCursor();
  void blendCursor(std::uint8_t* pixels, int stride, int px, int py) const;

  xcb_connection_t* connection_;
  std::uint32_t root_;
  Rect rect_;
  ShmImagePool* pool_;
  bool drawCursor_;
  bool ownsConnection_ = false;
  std::unique_ptr<ShmImagePool> ownedPool_;

  bool cursorStale_ = true;
  std::uint32_t cursorSerial_ = 0;
  int cursorWidth_ = 0, cursorHeight_ = 0, hotX_ = 0, hotY_ = 0;
  std::vector<std::uint32_t> cursor_;  // premultiplied ARGB
};

}  // namespace qx
