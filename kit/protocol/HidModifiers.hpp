#pragma once
// The modifier keys among HID keyboard usages: left control, shift, option, command at
// 0xE0–0xE3 and the right-hand keys at 0xE4–0xE7. The rest of the key map reopens this namespace.
#include <cstdint>
#include <optional>

#include "kit/protocol/InputEvent.hpp"

namespace qx::KeyMap {

constexpr std::optional<Modifiers> modifier(std::uint16_t usage) {
  if (usage < 0xE0 || usage > 0xE7) return std::nullopt;
  switch ((usage - 0xE0) % 4) {
    case 0: return Modifiers::control;
    case 1: return Modifiers::shift;
    case 2: return Modifiers::option;
    default: return Modifiers::command;
  }
}

}  // namespace qx::KeyMap
