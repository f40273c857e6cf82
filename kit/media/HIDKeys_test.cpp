#include "kit/media/HIDKeys.hpp"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <optional>
#include <sstream>
#include <string>

namespace qx {
namespace {

constexpr Modifiers none{};
const Modifiers shift = Modifiers::shift;
const Modifiers control = Modifiers::control;
const Modifiers option = Modifiers::option;
const Modifiers command = Modifiers::command;

std::string describe(const std::optional<InputEvent>& e) {
  if (!e) return "nothing";
  std::ostringstream s;
  s << name(*e) << "(";
  if (auto* k = std::get_if<KeyEvent>(&*e)) s << name(k->key) << ", mods " << int(k->modifiers.rawValue);
  if (auto* c = std::get_if<ShortcutEvent>(&*e)) {
    s << "\"" << c->character << "\" [" << c->character.size() << " bytes], mods " << int(c->modifiers.rawValue);
  }
  if (auto* t = std::get_if<TextEvent>(&*e)) s << "\"" << t->text << "\" [" << t->text.size() << " bytes]";
  s << ")";
  return s.str();
}

// Text payloads are compared byte for byte: the sender must see exactly these bytes.
bool sameExactly(const std::optional<InputEvent>& a, const std::optional<InputEvent>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->index() != b->index()) return false;
  if (auto* x = std::get_if<ShortcutEvent>(&*a)) {
    const auto& y = std::get<ShortcutEvent>(*b);
    return x->character == y.character && x->modifiers == y.modifiers;
  }
  if (auto* x = std::get_if<TextEvent>(&*a)) return x->text == std::get<TextEvent>(*b).text;
  return *a == *b;
}

struct Row {
  const char* name;
  std::int64_t usage;
  std::string characters;
  std::string ignoringModifiers;
  Modifiers modifiers;
  std::optional<InputEvent> expected;
};

TEST(HIDKeysTest, PressesBecomeKeysShortcutsOrText) {
  const Row rows[] = {
      {"left shift", 225, "a", "a", shift, std::nullopt},
      {"left control", 224, "", "", control, std::nullopt},
      {"right command", 231, "", "", command, std::nullopt},
      {"below the modifier keys", 223, "x", "x", none, TextEvent{"x"}},
      {"above the modifier keys", 232, "x", "x", none, TextEvent{"x"}},
      {"return", 40, "\r", "\r", none, KeyEvent{SpecialKey::returnKey, none}},
      {"keypad enter", 88, "\x03", "\x03", none, KeyEvent{SpecialKey::returnKey, none}},
      {"delete is the backspace key", 42, "\x7f", "\x7f", none, KeyEvent{SpecialKey::deleteKey, none}},
      {"named key keeps its modifiers", 80, "", "", shift | option, KeyEvent{SpecialKey::left, shift | option}},
      {"space types a space", 44, " ", " ", none, TextEvent{" "}},
      {"shift+space types a space", 44, " ", " ", shift, TextEvent{" "}},
      {"option+space types what it typed", 44, "\u00a0", " ", option, TextEvent{"\u00a0"}},
      {"control+space is the key", 44, " ", " ", control, KeyEvent{SpecialKey::space, control}},
      {"command+space is the key", 44, " ", " ", command, KeyEvent{SpecialKey::space, command}},
      {"command+A", 4, "", "A", command, ShortcutEvent{"a", command}},
      {"command+shift+A keeps both", 4, "A", "A", command | shift, ShortcutEvent{"a", command | shift}},
      {"control+c", 6, "\x03", "c", control, ShortcutEvent{"c", control}},
      {"control without a character", 4, "a", "", control, std::nullopt},
      {"shortcut takes the first character", 4, "", "ab", command, ShortcutEvent{"a", command}},
      {"dotted capital I lowercases to i + dot", 12, "", "\u0130", command, ShortcutEvent{"i\u0307", command}},
      {"decomposed e-acute is one character", 8, "", "e\u0301x", command, ShortcutEvent{"e\u0301", command}},
      {"a long first character is kept whole", 4, "",
       "\U0001F468\u200d\U0001F469\u200d\U0001F467\u200d\U0001F466!", command,
       ShortcutEvent{"\U0001F468\u200d\U0001F469\u200d\U0001F467\u200d\U0001F466", command}},
      {"shift+A types A", 4, "A", "a", shift, TextEvent{"A"}},
      {"option+o types o-slash", 18, "\u00f8", "o", option, TextEvent{"\u00f8"}},
      {"function alone is not a shortcut", 4, "a", "a", Modifiers::function, TextEvent{"a"}},
      {"emoji with a skin tone", 0, "\U0001F44D\U0001F3FD", "", none, TextEvent{"\U0001F44D\U0001F3FD"}},
      {"function-key character", 0, "\uf704", "\uf704", none, std::nullopt},
      {"last private function-key character", 0, "a\uf8ff", "", none, std::nullopt},
      {"just past the function-key characters", 0, "\uf900", "", none, TextEvent{"\uf900"}},
      {"DEL", 0, "a\x7f", "", none, std::nullopt},
      {"NEL", 0, "a\u0085b", "", none, std::nullopt},
      {"escape character", 0, "\x1b", "", none, std::nullopt},
      {"empty characters", 4, "", "a", none, std::nullopt},
      {"invalid UTF-8 text", 4, "a\xff", "a", none, std::nullopt},
      {"truncated UTF-8 text", 4, "\xc3", "a", none, std::nullopt},
      {"invalid UTF-8 shortcut", 4, "", "\xed\xa0\x80", command, std::nullopt},
      {"usage past 16 bits is not a named key", 65536 + 40, "x", "x", none, TextEvent{"x"}},
      {"negative usage", -1, "x", "x", none, TextEvent{"x"}},
      {"unmapped usage with command", 1000, "", "Q", command, ShortcutEvent{"q", command}},
  };
  for (const Row& r : rows) {
    const auto got = HIDKeys::event(r.usage, r.characters, r.ignoringModifiers, r.modifiers);
    EXPECT_TRUE(sameExactly(got, r.expected))
        << r.name << ": got " << describe(got) << ", expected " << describe(r.expected);
  }
}

TEST(HIDKeysTest, TheMapHoldsEachNamedKeyOnce) {
  const std::pair<std::uint16_t, SpecialKey> entries[] = {
      {41, SpecialKey::escape}, {43, SpecialKey::tab},       {40, SpecialKey::returnKey},
      {88, SpecialKey::returnKey}, {42, SpecialKey::deleteKey}, {76, SpecialKey::forwardDelete},
      {44, SpecialKey::space},  {80, SpecialKey::left},      {79, SpecialKey::right},
      {82, SpecialKey::up},     {81, SpecialKey::down},      {74, SpecialKey::home},
      {77, SpecialKey::end},    {75, SpecialKey::pageUp},    {78, SpecialKey::pageDown},
      {58, SpecialKey::f1},     {59, SpecialKey::f2},        {60, SpecialKey::f3},
      {61, SpecialKey::f4},     {62, SpecialKey::f5},        {63, SpecialKey::f6},
      {64, SpecialKey::f7},     {65, SpecialKey::f8},        {66, SpecialKey::f9},
      {67, SpecialKey::f10},    {68, SpecialKey::f11},       {69, SpecialKey::f12},
  };
  const auto& map = HIDKeys::specialKeyByHidUsage();
  EXPECT_EQ(map.size(), std::size(entries));
  for (const auto& [usage, key] : entries) {
    SCOPED_TRACE(testing::Message() << "usage " << usage);
    ASSERT_EQ(map.count(usage), 1u);
    EXPECT_EQ(map.at(usage), key);
    // With control held every entry, space included, is the named key.
    EXPECT_EQ(HIDKeys::event(usage, "", "x", control), std::optional<InputEvent>(KeyEvent{key, control}));
  }
}

// The process locale must not change a shortcut: Turkish would lowercase I to dotless i.
TEST(HIDKeysTest, LowercasingIgnoresTheDefaultLocale) {
  const std::string saved = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  const auto got = HIDKeys::event(12, "", "I", command);
  uloc_setDefault(saved.c_str(), &status);
  EXPECT_TRUE(sameExactly(got, ShortcutEvent{"i", command})) << describe(got);
}

}  // namespace
}  // namespace qx
