/*
 * Copies a rectangle of the X root window into a pool segment and blends the cursor over it. Each
 * grab takes a free segment, has it filled through shared memory or from a copied reply, draws the
 * cursor and hands the segment out as a PixelBuffer that returns it to the pool when dropped. The
 * cursor image is kept between grabs and fetched again only while marked stale. Connection and
 * pool belong to the caller or, through connect(), to the grabber.
 */
#include "platform/capture/ScreenGrabber.hpp"

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/capture/Monitors.hpp"
#include "platform/capture/ShmImagePool.hpp"

namespace qx {

std::unique_ptr<ScreenGrabber> ScreenGrabber::connect(const std::string& display, Rect rect, ShmMode mode,
                                                      int poolSize, bool drawCursor) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  const std::uint32_t root = defaultRoot(c, screen);
  // Four bytes per pixel without row padding: 1920x1080 needs 8,294,400 bytes per segment.
  auto pool = ShmImagePool::create(c, static_cast<std::size_t>(rect.width) * rect.height * 4, poolSize, mode);
  if (root == 0 || !pool) {
    // The pool detaches its segments over this connection, so it has to go first.
    pool.reset();
    xcb_disconnect(c);
    return nullptr;
  }
  if (drawCursor) {
    // XFixes expects a client to announce its version before other requests; the answer itself is
    // not needed.
    xcb_xfixes_query_version_reply_t* v = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr);
    std::free(v);
  }
  auto g = std::make_unique<ScreenGrabber>(c, root, rect, *pool, drawCursor);
  g->ownsConnection_ = true;
  g->ownedPool_ = std::move(pool);
  return g;
}

ScreenGrabber::ScreenGrabber(xcb_connection_t* connection, std::uint32_t root, Rect rect, ShmImagePool& pool,
                             bool drawCursor)
    : connection_(connection), root_(root), rect_(rect), pool_(&pool), drawCursor_(drawCursor) {}

ScreenGrabber::~ScreenGrabber() {
  // Left to member destruction, the pool would go only after the disconnect below.
  ownedPool_.reset();
  if (ownsConnection_) {
    xcb_disconnect(connection_);
  }
}

// Replaces the cached cursor. When the request fails, the old image and the stale mark stay, so
// the next grab that draws a cursor tries again.
bool ScreenGrabber::refreshCursor() {
  xcb_generic_error_t* error = nullptr;
  xcb_xfixes_get_cursor_image_reply_t* r =
      xcb_xfixes_get_cursor_image_reply(connection_, xcb_xfixes_get_cursor_image(connection_), &error);
  std::free(error);
  if (r == nullptr) {
    return false;
  }
  cursorSerial_ = r->cursor_serial;
  cursorWidth_ = r->width;
  cursorHeight_ = r->height;
  hotX_ = r->xhot;
  hotY_ = r->yhot;
  const std::uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r);
  const int n = xcb_xfixes_get_cursor_image_cursor_image_length(r);
  const auto expected = static_cast<std::size_t>(cursorWidth_) * static_cast<std::size_t>(cursorHeight_);
  cursor_.assign(px, px + std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), expected));
  // An image shorter than its stated size is dropped whole, since blendCursor indexes by width and
  // height; grabs then go out without a cursor until its next change.
  if (cursor_.size() != expected) {
    cursor_.clear();
    cursorWidth_ = cursorHeight_ = 0;
  }
  std::free(r);
  cursorStale_ = false;
  return true;
}

void ScreenGrabber::blendCursor(std::uint8_t* pixels, int stride, int px, int py) const {
  // Cursor's top-left in picture coordinates.
  const int left = px - hotX_ - rect_.x;
  const int top = py - hotY_ - rect_.y;
  // Clips the cursor to the picture. With the pointer at x 100, hotspot 4 and a rectangle starting
  // at 98, left is -2 and drawing starts at cursor column 2. A cursor wholly outside gives an
  // empty range.
  const int x0 = std::max(0, -left), y0 = std::max(0, -top);
  const int x1 = std::min(cursorWidth_, rect_.width - left), y1 = std::min(cursorHeight_, rect_.height - top);
  for (int cy = y0; cy < y1; ++cy) {
    std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(top + cy) * stride;
    for (int cx = x0; cx < x1; ++cx) {
      const std::uint32_t s = cursor_[static_cast<std::size_t>(cy) * static_cast<std::size_t>(cursorWidth_) + static_cast<std::size_t>(cx)];
      const std::uint32_t a = s >> 24;
      if (a == 0) {
        continue;
      }
      std::uint8_t* d = row + static_cast<std::ptrdiff_t>(left + cx) * 4;
      // For one channel, alpha 128, source 64 and destination 200 give inv 127, (200 * 127 + 127)
      // / 255 = 100 and a result of 164. Adding 127 rounds to nearest, and the cap at 255 keeps
      // the sum from wrapping in a byte.
      const std::uint32_t inv = 255 - a;
      // Premultiplied "over": out = src + dst × (1 − srcAlpha).
      d[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (s & 0xFF) + (d[0] * inv + 127) / 255));
      d[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((s >> 8) & 0xFF) + (d[1] * inv + 127) / 255));
      d[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((s >> 16) & 0xFF) + (d[2] * inv + 127) / 255));
      d[3] = 255;
    }
  }
}

std::expected<PixelBuffer, ScreenGrabber::GrabError> ScreenGrabber::grab(std::optional<std::pair<int, int>> pointer) {
  if (xcb_connection_has_error(connection_) != 0) {
    return std::unexpected(GrabError::connection);
  }
  // From here on the index must be either released or wrapped, or the segment is lost to the pool.
  const auto index = pool_->acquire();
  if (!index) {
    return std::unexpected(GrabError::noFreeSegment);
  }
  const int stride = rect_.width * 4;
  std::uint8_t* memory = pool_->memory(*index);
  xcb_generic_error_t* error = nullptr;
  if (pool_->mode() != ShmMode::none) {
    // The reply comes after the server has written the pixels into the segment, so waiting for it
    // is what makes the memory ready to read.
    xcb_shm_get_image_reply_t* r = xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, root_, static_cast<std::int16_t>(rect_.x), static_cast<std::int16_t>(rect_.y),
                          static_cast<std::uint16_t>(rect_.width), static_cast<std::uint16_t>(rect_.height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, pool_->xcbSegment(*index), 0),
        &error);
    std::free(r);
  } else {
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(rect_.x),
                      static_cast<std::int16_t>(rect_.y), static_cast<std::uint16_t>(rect_.width),
                      static_cast<std::uint16_t>(rect_.height), ~0u),
        &error);
    if (r != nullptr) {
      const int n = xcb_get_image_data_length(r);
      const auto want = static_cast<std::size_t>(stride) * static_cast<std::size_t>(rect_.height);
      if (n >= 0 && static_cast<std::size_t>(n) >= want) {
        std::memcpy(memory, xcb_get_image_data(r), want);
      } else if (error == nullptr) {
        // A zeroed error sends a short reply down the shared failure path; its code 0 is not
        // XCB_MATCH, so it ends as GrabError::failed.
        error = static_cast<xcb_generic_error_t*>(std::calloc(1, sizeof(xcb_generic_error_t)));
      }
      std::free(r);
    }
  }
  if (error != nullptr || xcb_connection_has_error(connection_) != 0) {
    const bool badMatch = error != nullptr && error->error_code == XCB_MATCH;
    std::free(error);
    pool_->release(*index);
    if (xcb_connection_has_error(connection_) != 0) {
      return std::unexpected(GrabError::connection);
    }
    return std::unexpected(badMatch ? GrabError::badMatch : GrabError::failed);
  }
  if (drawCursor_) {
    // If the pointer query fails, the frame goes out without a cursor instead of failing.
    if (!pointer) {
      xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
      if (p != nullptr) {
        pointer = std::make_pair(static_cast<int>(p->root_x), static_cast<int>(p->root_y));
        std::free(p);
      }
    }
    if (cursorStale_) {
      refreshCursor();
    }
    if (pointer && !cursor_.empty()) {
      blendCursor(memory, stride, pointer->first, pointer->second);
    }
  }
  return pool_->wrap(*index, rect_.width, rect_.height, stride);
}

}  // namespace qx
