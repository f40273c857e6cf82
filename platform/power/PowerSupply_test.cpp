#include "platform/power/PowerSupply.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>

namespace qx::power {
namespace {

namespace fs = std::filesystem;

using Supply = std::map<std::string, std::string>;  // attribute file → contents

TEST(PowerSupply, ReadsTheKernelsSupplies) {
  struct Case {
    const char* what;
    std::map<std::string, Supply> tree;  // supply name → attributes
    bool expected;
  } cases[] = {
      {"no supplies at all", {}, true},
      {"mains online", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, true},
      {"mains offline, battery discharging",
       {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
       false},
      {"mains online beats a discharging battery",
       {{"AC", {{"type", "Mains"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
       true},
      {"battery charging, no mains", {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}}, true},
      {"battery full, no mains", {{"BAT0", {{"type", "Battery"}, {"status", "Full"}}}}, true},
      {"only a device battery discharging",
       {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}}},
       true},
      {"system-scoped battery discharging",
       {{"BAT1", {{"type", "Battery"}, {"scope", "System"}, {"status", "Discharging"}}}},
       false},
      {"USB power online", {{"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}},
                            {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
       true},
      {"UPS online", {{"ups", {{"type", "UPS"}, {"online", "1"}}}}, true},
      {"values with a line feed",
       {{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}}, {"BAT0", {{"type", "Battery\n"}, {"status", "Discharging\n"}}}},
       false},
      {"a supply without a type", {{"odd", {{"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char pattern[] = "/tmp/qx-power-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    for (const auto& [name, attributes] : c.tree) {
      fs::create_directories(root / name);
      for (const auto& [file, value] : attributes) std::ofstream(root / name / file) << value;
    }
    EXPECT_EQ(PowerSupply::onExternalPower(root), c.expected);
    fs::remove_all(root);
  }
  EXPECT_TRUE(PowerSupply::onExternalPower("/nonexistent/power_supply"));
}

}  // namespace
}  // namespace qx::power
