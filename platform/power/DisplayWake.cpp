#include "platform/power/DisplayWake.hpp"

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace qx::power {

bool DisplayWake::wake(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (c == nullptr || xcb_connection_has_error(c) != 0) {
    if (c != nullptr) xcb_disconnect(c);
    return false;
  }
  xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
  if (const auto* ext = xcb_get_extension_data(c, &xcb_dpms_id); ext != nullptr && ext->present) {
    auto* capable = xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr);
    if (capable != nullptr && capable->capable) xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
    std::free(capable);
  }
  // A round trip, so the requests have reached the server before the connection goes.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

}  // namespace qx::power
