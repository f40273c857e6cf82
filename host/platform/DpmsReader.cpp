/*
 * Asks the X server for its DPMS state over a kept connection and reduces the replies to one yes
 * or no; whatever cannot be read counts as awake.
 */
#include "host/platform/DpmsReader.hpp"

#include <cstdlib>

#include <xcb/dpms.h>
#include <xcb/xcb.h>

namespace qx {

DpmsReader::DpmsReader(std::string display) : x_(std::move(display)) {}

bool DpmsReader::displayAsleep() {
  xcb_connection_t* c = x_.get();
  if (c == nullptr) return false;
  // xcb owns this cached reply, so it is not freed, unlike the two below.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_dpms_id);
  if (ext == nullptr || ext->present == 0) {
    x_.checkBroken();
    return false;
  }
  Info info;
  // Both requests before either reply: one round trip.
  const auto capableCookie = xcb_dpms_capable(c);
  const auto infoCookie = xcb_dpms_info(c);
  if (auto* capable = xcb_dpms_capable_reply(c, capableCookie, nullptr)) {
    info.capable = capable->capable != 0;
    std::free(capable);
  }
  // Without a reply enabled stays false.
  if (auto* state = xcb_dpms_info_reply(c, infoCookie, nullptr)) {
    info.enabled = state->state != 0;
    info.level = state->power_level;
    std::free(state);
  }
  x_.checkBroken();
  return asleep(info);
}

}  // namespace qx
