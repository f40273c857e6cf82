#pragma once
// Turns one press of a hardware keyboard key on the controller into the input event to send:
// a named key, a shortcut or typed text.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "kit/protocol/InputEvent.hpp"

namespace qx::HIDKeys {

// USB HID usages (keyboard page) of the keys sent by name; 27 entries, built once.
const std::unordered_map<std::uint16_t, SpecialKey>& specialKeyByHidUsage();

// usage: the key's HID usage; characters: what the press types; charactersIgnoringModifiers:
// what it would type without modifiers; modifiers: those held. Texts that are not valid UTF-8
// give nothing.
std::optional<InputEvent> event(std::int64_t usage, std::string_view characters,
                                std::string_view charactersIgnoringModifiers, Modifiers modifiers);

}  // namespace qx::HIDKeys
