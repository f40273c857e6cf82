#include "kit/media/KeyMap.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/keyboard/LinuxKeyCodes.hpp"

namespace qx {
namespace {

TEST(KeyMap, Anchors) {
  const auto& byUsage = KeyMap::keyCodeByHidUsage();
  struct UsageCase {
    std::uint16_t usage;
    std::optional<std::uint16_t> code;
  };
  for (const UsageCase& c : {UsageCase{4, 0}, UsageCase{40, 36}, UsageCase{88, 76}, UsageCase{57, 57},
                             UsageCase{227, 55}, UsageCase{50, std::nullopt}, UsageCase{0, std::nullopt}}) {
    SCOPED_TRACE(c.usage);
    const auto it = byUsage.find(c.usage);
    EXPECT_EQ(it == byUsage.end() ? std::nullopt : std::optional(it->second), c.code);
  }
  EXPECT_EQ(KeyMap::modifier(229), Modifiers::shift);
  EXPECT_EQ(KeyMap::modifier(232), std::nullopt);

  struct CharCase {
    const char* character;
    std::optional<std::uint16_t> code;
  };
  for (const CharCase& c : {CharCase{"a", 0}, CharCase{"A", 0}, CharCase{"C", 8}, CharCase{"=", 24},
                            CharCase{" ", 49}, CharCase{"`", 50}, CharCase{"+", std::nullopt},
                            CharCase{"?", std::nullopt}, CharCase{"\U0001F600", std::nullopt},
                            CharCase{"", std::nullopt}}) {
    SCOPED_TRACE(c.character);
    EXPECT_EQ(KeyMap::keyCode(c.character, KeyMap::builtInLayout()), c.code);
  }
  EXPECT_EQ(KeyMap::keyCodes({Modifiers::shift, Modifiers::command}), (std::vector<std::uint16_t>{55, 56}));
  EXPECT_EQ(KeyMap::keyCodes({Modifiers::function, Modifiers::control, Modifiers::option}),
            (std::vector<std::uint16_t>{58, 59, 63}));
  EXPECT_EQ(KeyMap::flags({Modifiers::control, Modifiers::function}), 0x840000u);
  EXPECT_EQ(KeyMap::keyCode(SpecialKey::f12), 111);
  EXPECT_EQ(KeyMap::specialKeyCode(SpecialKey::left).extraFlags, 0xA00000u);
  EXPECT_EQ(KeyMap::specialKeyCode(SpecialKey::tab).extraFlags, 0u);
}

TEST(KeyMap, TablesAreWhole) {
  const auto& byCode = KeyMap::hidUsageByKeyCode();
  EXPECT_EQ(byCode.size(), 116u);
  EXPECT_EQ(KeyMap::keyCodeByHidUsage().size(), 116u) << "a usage occurs twice";
  const std::set<std::uint16_t> missing{52, 63, 66, 68, 70, 72, 73, 74, 77, 108, 112, 127};
  for (std::uint16_t code = 0; code < 128; ++code) EXPECT_EQ(byCode.contains(code), !missing.contains(code)) << code;
  for (const auto& [code, usage] : byCode) EXPECT_EQ(KeyMap::keyCodeByHidUsage().at(usage), code);
  EXPECT_EQ(KeyMap::builtInLayout().size(), 48u);
}

// Every key a hardware report can name reaches an X key, except those listed here.
TEST(KeyMap, EveryUsageHasAnEvdevCode) {
  const std::set<std::uint16_t> withoutEvdev{};
  for (const auto& [code, usage] : KeyMap::hidUsageByKeyCode()) {
    SCOPED_TRACE(code);
    EXPECT_EQ(LinuxKeyCodes::evdevCode(usage).has_value(), !withoutEvdev.contains(usage));
  }
}

TEST(KeyMap, XKeycodesByPosition) {
  struct Case {
    std::uint16_t code;
    std::optional<std::uint8_t> x;
  };
  const Case cases[] = {
      {0, 38},   {36, 36},  {53, 9},   {48, 23},  {49, 65},  {123, 113}, {124, 114}, {126, 111}, {125, 116},
      {122, 67}, {103, 95}, {76, 104}, {10, 94},  {50, 49},  {55, 133},  {56, 50},   {58, 64},   {59, 37},
      {54, 134}, {60, 62},  {61, 108}, {62, 105}, {94, 97},  {93, 132},  {63, std::nullopt}, {52, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(KeyMap::xKeycode(c.code), c.x);
  }
}

TEST(KeyMap, NamedLayouts) {
  const auto us = KeyMap::layout("us");
  ASSERT_TRUE(us.has_value());
  for (const auto& [character, code] : KeyMap::builtInLayout()) {
    SCOPED_TRACE(character);
    EXPECT_EQ(KeyMap::keyCode(character, *us), code);
  }
  const auto de = KeyMap::layout("de");
  ASSERT_TRUE(de.has_value());
  EXPECT_EQ(KeyMap::keyCode("y", *de), 6);
  EXPECT_EQ(KeyMap::keyCode("z", *de), 16);
  // Dead keys read as their spacing accents.
  EXPECT_EQ(KeyMap::keyCode("^", *de), 50);
  EXPECT_EQ(KeyMap::keyCode("\u00B4", *de), 24);
  const auto fr = KeyMap::layout("fr");
  ASSERT_TRUE(fr.has_value());
  EXPECT_EQ(KeyMap::keyCode("a", *fr), 12);
  EXPECT_EQ(KeyMap::keyCode("q", *fr), 0);
  EXPECT_EQ(KeyMap::keyCode("^", *fr), 33);
  // The same digit on the main row and the keypad: the main row's lower code wins.
  const auto numpad = KeyMap::layout("us");
  EXPECT_EQ(KeyMap::keyCode("1", *numpad), 18);
  EXPECT_TRUE(KeyMap::layout("fr(azerty)").has_value());
  const auto intl = KeyMap::layout("us(intl)");
  ASSERT_TRUE(intl.has_value());
  EXPECT_EQ(KeyMap::keyCode("`", *intl), 50);       // dead_grave
  EXPECT_EQ(KeyMap::keyCode("\u00B4", *intl), 39);  // dead_acute
  const auto pt = KeyMap::layout("pt");
  ASSERT_TRUE(pt.has_value());
  EXPECT_EQ(KeyMap::keyCode("~", *pt), 42);  // dead_tilde
  const auto ch = KeyMap::layout("ch");
  ASSERT_TRUE(ch.has_value());
  EXPECT_EQ(KeyMap::keyCode("\u00A8", *ch), 30);  // dead_diaeresis

  for (const std::string& bad : std::vector<std::string>{"", "../x", "de;rm", "de(", "de()", "(nodeadkeys)", "de(x)(y)", "de x",
                                std::string(65, 'a'), "zz_not_a_layout", "de(no_such_variant)"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(KeyMap::layout(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace qx
