/*
 * Checks the mapping from key usages to modifiers with a table that includes the values just
 * outside the range.
 */
#include "kit/protocol/HidModifiers.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(HidModifiers, LeftAndRightHandKeys) {
  struct Case {
    std::uint16_t usage;
    std::optional<Modifiers> want;
  } cases[] = {
      {0xE0, Modifiers::control}, {0xE1, Modifiers::shift},   {0xE2, Modifiers::option},
      {0xE3, Modifiers::command}, {0xE4, Modifiers::control}, {0xE5, Modifiers::shift},
      {0xE6, Modifiers::option},  {0xE7, Modifiers::command}, {0xDF, std::nullopt},
      {0xE8, std::nullopt},       {0x04, std::nullopt},       {0x00, std::nullopt},
      {0x01E1, std::nullopt},  // only the keyboard page's own usage numbers count
  };
  // For 0xE5 the offset is 5, and 5 % 4 = 1 gives shift, the same as for 0xE1.
  for (const auto& c : cases) EXPECT_EQ(KeyMap::modifier(c.usage), c.want) << c.usage;
}

}  // namespace
}  // namespace qx
