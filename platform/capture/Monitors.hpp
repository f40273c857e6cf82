#pragma once
// RandR monitors on a connection the caller owns. Only platform/ includes this header (it takes
// XCB handles); what leaves it are plain Monitor values.
#include <cstdint>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

#include "platform/capture/Monitor.hpp"

namespace qx {

// The active monitors in GetMonitors order. Without RandR 1.5: one entry of the root's size
// (id 1, "Display"). Empty when the server does not answer.
std::vector<Monitor> listMonitors(xcb_connection_t* connection, std::uint32_t root);

// The root window of the connection's default screen, 0 when there is none.
std::uint32_t defaultRoot(xcb_connection_t* connection, int screenNumber);

// Subscribes the root to RandR screen, CRTC, output and resource changes on this connection and
// recognises the events that follow. An inactive watch (no RandR) recognises nothing.
class MonitorWatch {
 public:
  MonitorWatch() = default;
  static MonitorWatch subscribe(xcb_connection_t* connection, std::uint32_t root);

  bool active() const { return firstEvent_.has_value(); }
  // True for the RandR events that can change the monitor list.
  bool isChange(const xcb_generic_event_t* event) const;

 private:
  std::optional<std::uint8_t> firstEvent_;
};

}  // namespace qx
