#pragma once
// An X client for tests and benchmarks that paints known pictures on the root window through a
// connection of its own, and reads back the pointer and the cursor image. Keeping it connected
// also keeps Xvfb from resetting (it resets when its last client leaves).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/video/PixelBuffer.hpp"

struct xcb_connection_t;

namespace qx::testing {

class XPainter {
 public:
  struct Cursor {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<std::uint32_t> argb;  // premultiplied
  };

  // Throws std::runtime_error when the display cannot be opened.
  explicit XPainter(const std::string& display);
  ~XPainter();
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  // Fills a rectangle of the root with 0xRRGGBB and waits until the server has done it.
  void fill(int x, int y, int width, int height, std::uint32_t rgb);
  // Puts a BGRA picture on the root at (x, y) and waits until the server has it.
  void put(const PixelBuffer& bgra, int x, int y);
  std::pair<int, int> pointer();
  Cursor cursor();
  void sync();

 private:
  xcb_connection_t* c_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t gc_ = 0;
  std::uint8_t depth_ = 24;
};

}  // namespace qx::testing
