#include "platform/keyboard/LinuxKeyCodes.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(LinuxKeyCodes, AnchorsOfTheStandardTable) {
  struct Case {
    std::uint16_t usage;
    std::uint16_t evdev;
    const char* key;
  };
  const Case cases[] = {
      {4, 30, "a"},          {40, 28, "Return"},     {41, 1, "Escape"},     {43, 15, "Tab"},
      {44, 57, "space"},     {80, 105, "Left"},      {79, 106, "Right"},    {82, 103, "Up"},
      {81, 108, "Down"},     {58, 59, "F1"},         {68, 87, "F11"},       {69, 88, "F12"},
      {88, 96, "KP Enter"},  {100, 86, "ISO key"},   {53, 41, "grave"},     {57, 58, "Caps Lock"},
      {224, 29, "LCtrl"},    {225, 42, "LShift"},    {226, 56, "LAlt"},     {227, 125, "LMeta"},
      {228, 97, "RCtrl"},    {229, 54, "RShift"},    {230, 100, "RAlt"},    {231, 126, "RMeta"},
      {104, 183, "F13"},     {115, 194, "F24"},      {137, 124, "Yen"},     {135, 89, "Ro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(LinuxKeyCodes::evdevCode(c.usage), c.evdev);
    EXPECT_EQ(c.evdev + LinuxKeyCodes::xKeycodeOffset, c.evdev + 8);
  }
  for (std::uint16_t usage : {0, 1, 2, 3, 0x82, 0xA0, 0xFF, 0x100, 0xFFFF}) {
    SCOPED_TRACE(usage);
    EXPECT_EQ(LinuxKeyCodes::evdevCode(usage), std::nullopt);
  }
}

}  // namespace
}  // namespace qx
