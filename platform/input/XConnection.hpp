#pragma once
// Internal to platform/: the XCB side of XTestInput for the layers that share its connection
// (keyboard, capture's monitor list), and the one connect function of the platform.
#include <cstdint>
#include <functional>
#include <string>

#include <xcb/xcb.h>

#include "platform/input/XTestInput.hpp"

namespace qx::xconn {

// xcb_connect under one process-wide lock: libXau's authority-file name is a shared buffer, so
// connects from several threads at once race. Always returns a connection; check its error.
xcb_connection_t* connect(const std::string& display, int* screen = nullptr);

xcb_connection_t* connection(XTestInput& input);
std::uint32_t root(XTestInput& input);

// Called by pump() with every event of the connection (errors included), in order.
using EventHandler = std::function<void(const xcb_generic_event_t* event)>;
void addEventHandler(XTestInput& input, EventHandler handler);

}  // namespace qx::xconn
