/*
 * Tests each permission by making a real request to the X server over the kept connection. The
 * XTEST answer is stored with the connection's generation, so a reopened connection is asked
 * afresh.
 */
#include "host/platform/X11Permissions.hpp"

#include <cstdlib>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace qx {

X11Permissions::X11Permissions(std::string display) : x_(std::move(display)) {}

bool X11Permissions::screen() {
  xcb_connection_t* c = x_.get();
  if (c == nullptr) return false;
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), 0, 0, 1, 1, ~0U), &error);
  const bool ok = reply != nullptr && error == nullptr;
  std::free(reply);
  std::free(error);
  // A failed request can also mean a lost connection, so that is checked before answering.
  if (!ok) x_.checkBroken();
  return ok;
}

bool X11Permissions::input() {
  xcb_connection_t* c = x_.get();
  if (c == nullptr) return false;
  if (xtestGeneration_ == x_.generation()) {
    // A broken connection is noticed by the screen reading or the next open.
    x_.checkBroken();
    // The check just made may have changed the connection, so the stored answer counts only if the
    // generation still matches.
    if (xtestGeneration_ == x_.generation() && x_.get() != nullptr) return xtest_;
    c = x_.get();
    if (c == nullptr) return false;
  }
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
  if (ext == nullptr || ext->present == 0) {
    x_.checkBroken();
    return false;
  }
  auto* version = xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr);
  if (version == nullptr) {
    x_.checkBroken();
    return false;
  }
  // 2.2 and 3.0 pass, 2.1 does not.
  const bool ok = version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2);
  std::free(version);
  // Stored only after a version reply, so a failed query is tried again next time.
  xtestGeneration_ = x_.generation();
  xtest_ = ok;
  return ok;
}

PermissionReader X11Permissions::reader() {
  return PermissionReader{.screen = [this] { return screen(); }, .input = [this] { return input(); }};
}

}  // namespace qx
