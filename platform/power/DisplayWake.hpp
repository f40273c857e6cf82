#pragma once
// Counts as user activity on an X display: resets the screen saver and, where the server can,
// turns the monitors on through DPMS. Best effort.
#include <string>

namespace qx::power {

struct DisplayWake {
  // display: an X display name such as ":1"; empty uses $DISPLAY. False when the display
  // cannot be reached.
  static bool wake(const std::string& display = {});
};

}  // namespace qx::power
