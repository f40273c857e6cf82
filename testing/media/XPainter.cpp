#include "testing/media/XPainter.hpp"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace qx::testing {

XPainter::XPainter(const std::string& display) {
  int screen = 0;
  c_ = xcb_connect(display.c_str(), &screen);
  if (xcb_connection_has_error(c_) != 0) {
    xcb_disconnect(c_);
    throw std::runtime_error("XPainter: cannot open " + display);
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  for (int i = 0; i < screen; ++i) {
    xcb_screen_next(&it);
  }
  root_ = it.data->root;
  depth_ = it.data->root_depth;
  gc_ = xcb_generate_id(c_);
  xcb_create_gc(c_, gc_, root_, 0, nullptr);
  std::free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr));
  sync();
}

XPainter::~XPainter() {
  xcb_free_gc(c_, gc_);
  xcb_disconnect(c_);
}

void XPainter::sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

void XPainter::fill(int x, int y, int width, int height, std::uint32_t rgb) {
  const std::uint32_t value = rgb;
  xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &value);
  const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height)};
  xcb_poly_fill_rectangle(c_, root_, gc_, 1, &r);
  sync();
}

void XPainter::put(const PixelBuffer& bgra, int x, int y) {
  const int w = bgra.width();
  const std::uint32_t maxBytes = xcb_get_maximum_request_length(c_) * 4 - 64;
  const int rowsPerRequest = std::max(1, static_cast<int>(maxBytes / static_cast<std::uint32_t>(w * 4)));
  std::vector<std::uint8_t> strip;
  for (int row = 0; row < bgra.height(); row += rowsPerRequest) {
    const int rows = std::min(rowsPerRequest, bgra.height() - row);
    strip.resize(static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      std::copy_n(bgra.plane(0) + static_cast<std::ptrdiff_t>(row + r) * bgra.stride(0), w * 4,
                  strip.begin() + static_cast<std::ptrdiff_t>(r) * w * 4);
    }
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, gc_, static_cast<std::uint16_t>(w),
                  static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + row), 0,
                  depth_, static_cast<std::uint32_t>(strip.size()), strip.data());
  }
  sync();
}

std::pair<int, int> XPainter::pointer() {
  xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
  if (p == nullptr) {
    return {-1, -1};
  }
  std::pair<int, int> at{p->root_x, p->root_y};
  std::free(p);
  return at;
}

XPainter::Cursor XPainter::cursor() {
  Cursor out;
  xcb_xfixes_get_cursor_image_reply_t* r = xcb_xfixes_get_cursor_image_reply(c_, xcb_xfixes_get_cursor_image(c_), nullptr);
  if (r == nullptr) {
    return out;
  }
  out.width = r->width;
  out.height = r->height;
  out.xhot = r->xhot;
  out.yhot = r->yhot;
  const std::uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r);
  out.argb.assign(px, px + xcb_xfixes_get_cursor_image_cursor_image_length(r));
  std::free(r);
  return out;
}

}  // namespace qx::testing
