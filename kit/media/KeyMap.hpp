#pragma once
// The four names of a key: the virtual key code, the USB HID usage, the Modifiers member and the
// character it types; and, for X, the keycode it has on an evdev-numbered server.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/protocol/HidModifiers.hpp"
#include "kit/protocol/InputEvent.hpp"

namespace qx::KeyMap {

// Character (one grapheme, UTF-8) to virtual key code.
using Layout = std::unordered_map<std::string, std::uint16_t>;

// 116 pairs of virtual key code and HID usage, and the inverse.
const std::unordered_map<std::uint16_t, std::uint16_t>& hidUsageByKeyCode();
const std::unordered_map<std::uint16_t, std::uint16_t>& keyCodeByHidUsage();

// The US layout's 48 unshifted characters.
const Layout& builtInLayout();

struct SpecialKeyCode {
  std::uint16_t code = 0;
  std::uint64_t extraFlags = 0;  // EventFlags sent with the key
};
SpecialKeyCode specialKeyCode(SpecialKey key);
inline std::uint16_t keyCode(SpecialKey key) { return specialKeyCode(key).code; }

// The character itself, else the first character of its lowercase form; nothing otherwise.
std::optional<std::uint16_t> keyCode(std::string_view character, const Layout& map);

// The modifier keys: member, virtual key code and event flag, in the order they are pressed
// (command 55, shift 56, option 58, control 59, function 63); released in the reverse one.
struct ModifierKey {
  Modifiers member;
  std::uint16_t code;
  std::uint64_t flag;
};
std::span<const ModifierKey> modifierKeys();

// Key codes of the members present, in the order command 55, shift 56, option 58, control 59,
// function 63; and their event flags combined.
std::vector<std::uint16_t> keyCodes(Modifiers modifiers);
std::uint64_t flags(Modifiers modifiers);

// The X keycode of a virtual key code on an evdev-numbered server: key code, HID usage, evdev
// code, plus 8. Nothing for a code without a usage or without an evdev code (fn, 63).
std::optional<std::uint8_t> xKeycode(std::uint16_t keyCode);

// A layout read through a key-text function (X keycode to the text the key types with no
// modifiers, "" for none): codes 0..127 ascending, first character of each non-empty text, the
// lower code keeping a character two keys type.
Layout layoutFromKeyText(const std::function<std::string(std::uint8_t xKeycode)>& keyText);

// An installed xkb layout by name: "de", "fr(azerty)" (layout, optionally a variant in
// parentheses, at most 64 bytes). Nothing for any other id or a layout that does not compile.
// keyboardType has no xkb counterpart and is ignored.
std::optional<Layout> layout(std::string_view id, std::optional<std::uint32_t> keyboardType = std::nullopt);

}  // namespace qx::KeyMap
