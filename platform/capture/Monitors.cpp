/*
 * Reads the monitor layout of an X root window over RandR and recognises the events after which it
 * should be read again. A listing first checks the server's RandR version, then fetches the
 * monitors and their names, and falls back to one root-sized entry when there are none to fetch.
 * No list is kept, so each listing asks the server anew and blocks on its replies. Failures come
 * back as 0, an empty list or an inactive watch.
 */
#include "platform/capture/Monitors.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace qx {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

bool hasRandr15(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext == nullptr || ext->present == 0) {
    return false;
  }
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), &error));
  std::free(error);
  if (!version) {
    return false;
  }
  return version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5);
}


std::vector<Monitor> rootOnly(xcb_connection_t* c, std::uint32_t root) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), &error));
  std::free(error);
  if (!geometry) {
    return {};
  }
  return {Monitor{1, "Display", 0, 0, geometry->width, geometry->height, true}};
}

}  // namespace

// Walks the screens counting up to screenNumber; a number past the last one runs out of screens
// and gives 0, which listMonitors and subscribe both reject.
std::uint32_t defaultRoot(xcb_connection_t* connection, int screenNumber) {
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
    return 0;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screenNumber) {
      return it.data->root;
    }
  }
  return 0;
}

std::vector<Monitor> listMonitors(xcb_connection_t* c, std::uint32_t root) {
  if (c == nullptr || xcb_connection_has_error(c) != 0 || root == 0) {
    return {};
  }
  if (!hasRandr15(c)) {
    return rootOnly(c, root);
  }
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), &error));
  std::free(error);
  // A refused request gives an empty list, while an answered but empty one falls through to the
  // root-sized entry at the end.
  if (!reply) {
    return {};
  }
  std::vector<Monitor> monitors;
  // Ask for every name first so the names cost one round trip, not one per monitor.
  std::vector<std::pair<xcb_randr_monitor_info_t, xcb_get_atom_name_cookie_t>> pending;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    pending.emplace_back(*it.data, xcb_get_atom_name(c, it.data->name));
  }
  for (auto& [info, cookie] : pending) {
    xcb_generic_error_t* nameError = nullptr;
    Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, cookie, &nameError));
    std::free(nameError);
    Monitor m;
    m.id = info.name;
    if (name) {
      // The atom's text is not null-terminated, so its length has to come from the reply.
      const int length = xcb_get_atom_name_name_length(name.get());
      m.name.assign(xcb_get_atom_name_name(name.get()), static_cast<std::size_t>(length > 0 ? length : 0));
    }
    if (m.name.empty()) {
      m.name = "Display";
    }
    m.x = info.x;
    m.y = info.y;
    m.width = info.width;
    m.height = info.height;
    m.primary = info.primary != 0;
    monitors.push_back(std::move(m));
  }
  if (monitors.empty()) {
    return rootOnly(c, root);
  }
  return monitors;
}

MonitorWatch MonitorWatch::subscribe(xcb_connection_t* c, std::uint32_t root) {
  MonitorWatch watch;
  if (c == nullptr || xcb_connection_has_error(c) != 0 || root == 0) {
    return watch;
  }
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext == nullptr || ext->present == 0) {
    return watch;
  }
  const std::uint16_t mask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                             XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE;
  xcb_generic_error_t* error = xcb_request_check(c, xcb_randr_select_input_checked(c, root, mask));
  if (error != nullptr) {
    std::free(error);
    return watch;
  }
  // Set only once the server has accepted the selection, so active() means the subscription took
  // hold.
  watch.firstEvent_ = ext->first_event;
  return watch;
}

bool MonitorWatch::isChange(const xcb_generic_event_t* event) const {
  if (!firstEvent_ || event == nullptr) {
    return false;
  }
  // The top bit marks events sent by a client with SendEvent and is dropped before comparing. With
  // a first event of 89, the types 89 and 90 match, and so does 217, since 217 & 0x7f is 89.
  const std::uint8_t type = event->response_type & 0x7f;
  return type == static_cast<std::uint8_t>(*firstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) ||
         type == static_cast<std::uint8_t>(*firstEvent_ + XCB_RANDR_NOTIFY);
}

}  // namespace qx
