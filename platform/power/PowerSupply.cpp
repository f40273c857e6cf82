#include "platform/power/PowerSupply.hpp"

#include <fstream>
#include <optional>
#include <string>

namespace qx::power {
namespace {

std::optional<std::string> attribute(const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name);
  if (!in) return std::nullopt;
  std::string value;
  std::getline(in, value);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r')) value.pop_back();
  return value;
}

}  // namespace

bool PowerSupply::onExternalPower(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return true;
  bool dischargingBattery = false;
  for (const auto& entry : it) {
    const auto dir = entry.path();
    const auto type = attribute(dir, "type");
    if (!type) continue;
    if (*type == "Mains" || *type == "USB" || *type == "UPS") {
      if (attribute(dir, "online") == "1") return true;
    } else if (*type == "Battery") {
      // Batteries of mice and keyboards say scope "Device": they say nothing about the machine.
      if (attribute(dir, "scope") == "Device") continue;
      if (attribute(dir, "status") == "Discharging") dischargingBattery = true;
    }
  }
  return !dischargingBattery;
}

}  // namespace qx::power
