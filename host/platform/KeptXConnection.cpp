/*
 * Opens an X connection on first use, keeps it while it works and replaces it after an error;
 * connection, root window and generation change together, only once everything succeeded.
 */
#include "host/platform/KeptXConnection.hpp"

#include <xcb/xcb.h>

namespace qx {

KeptXConnection::KeptXConnection(std::string display) : display_(std::move(display)) {}
KeptXConnection::~KeptXConnection() { close(); }

void KeptXConnection::close() {
  if (c_ != nullptr) xcb_disconnect(c_);
  c_ = nullptr;
  root_ = 0;
}

void KeptXConnection::checkBroken() {
  if (c_ != nullptr && xcb_connection_has_error(c_) != 0) close();
}

xcb_connection_t* KeptXConnection::get() {
  checkBroken();
  if (c_ != nullptr) return c_;
  if (display_.empty()) return nullptr;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display_.c_str(), &screen);
  // xcb_connect returns an object even on failure, and it must still be disconnected.
  if (c == nullptr || xcb_connection_has_error(c) != 0) {
    if (c != nullptr) xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // For display :0.1 screen is 1, so one step.
  for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  c_ = c;
  root_ = it.data->root;
  ++generation_;
  return c_;
}

}  // namespace qx
