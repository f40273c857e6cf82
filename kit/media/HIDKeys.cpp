#include "kit/media/HIDKeys.hpp"

#include <algorithm>
#include <string>

#include "kit/protocol/Text.hpp"

namespace qx::HIDKeys {

namespace {

// Function-key characters of the controller's keyboard system, which type nothing on the host.
bool isFunctionKeyCharacter(char32_t cp) { return cp >= 0xF700 && cp <= 0xF8FF; }

}  // namespace

const std::unordered_map<std::uint16_t, SpecialKey>& specialKeyByHidUsage() {
  static const std::unordered_map<std::uint16_t, SpecialKey> map{
      {41, SpecialKey::escape},   {43, SpecialKey::tab},        {40, SpecialKey::returnKey},
      {88, SpecialKey::returnKey}, {42, SpecialKey::deleteKey}, {76, SpecialKey::forwardDelete},
      {44, SpecialKey::space},    {80, SpecialKey::left},       {79, SpecialKey::right},
      {82, SpecialKey::up},       {81, SpecialKey::down},       {74, SpecialKey::home},
      {77, SpecialKey::end},      {75, SpecialKey::pageUp},     {78, SpecialKey::pageDown},
      {58, SpecialKey::f1},       {59, SpecialKey::f2},         {60, SpecialKey::f3},
      {61, SpecialKey::f4},       {62, SpecialKey::f5},         {63, SpecialKey::f6},
      {64, SpecialKey::f7},       {65, SpecialKey::f8},         {66, SpecialKey::f9},
      {67, SpecialKey::f10},      {68, SpecialKey::f11},        {69, SpecialKey::f12},
  };
  return map;
}

std::optional<InputEvent> event(std::int64_t usage, std::string_view characters,
                                std::string_view charactersIgnoringModifiers, Modifiers modifiers) {
  // The modifier keys themselves: their state travels with the keys they modify.
  if (usage >= 224 && usage <= 231) return std::nullopt;

  const bool shortcutHeld = modifiers.contains(Modifiers::control) || modifiers.contains(Modifiers::command);

  if (usage >= 0 && usage <= 0xFFFF) {
    const auto& map = specialKeyByHidUsage();
    if (auto it = map.find(static_cast<std::uint16_t>(usage)); it != map.end()) {
      // A plain space bar types a space as text, below.
      if (it->second != SpecialKey::space || shortcutHeld) return KeyEvent{it->second, modifiers};
    }
  }

  if (shortcutHeld) {
    if (!isValidUTF8(charactersIgnoringModifiers)) return std::nullopt;
    std::string first = firstGrapheme(lowercased(charactersIgnoringModifiers));
    if (first.empty()) return std::nullopt;
    return ShortcutEvent{std::move(first), modifiers};
  }

  if (characters.empty() || !isValidUTF8(characters)) return std::nullopt;
  const std::u32string typedScalars = scalars(characters);
  const bool typeable = std::all_of(typedScalars.begin(), typedScalars.end(), [](char32_t cp) {
    return generalCategory(cp) != GeneralCategory::control && !isFunctionKeyCharacter(cp);
  });
  if (!typeable) return std::nullopt;
  return TextEvent{std::string(characters)};
}

}  // namespace qx::HIDKeys
