#pragma once
// Whether the machine runs on external power, from the kernel's power_supply class.
#include <filesystem>

namespace qx::power {

struct PowerSupply {
  // True when a Mains, USB or UPS supply is online; else false when a system battery (scope
  // not "Device") is discharging; else true (desktops without a battery, unreadable trees).
  static bool onExternalPower(const std::filesystem::path& root = "/sys/class/power_supply");
};

}  // namespace qx::power
