#pragma once
// A monitor of the X screen as plain values, for code that must not see XCB types.
#include <cstdint>
#include <string>

namespace qx {

struct Monitor {
  std::uint32_t id = 0;  // the RandR monitor's name atom; 1 for the single root-sized entry
  std::string name;      // the atom's text, "Display" when empty or unreadable
  std::int32_t x = 0;    // root coordinates
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

}  // namespace qx
