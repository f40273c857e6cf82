#pragma once
// What each system gesture presses: a key by code, the key that types a character (found by
// the shortcut lookup), or no key at all (a tap of the modifiers alone).
#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "kit/protocol/InputEvent.hpp"

namespace qx {

struct GestureKey {
  struct NoKey {
    friend bool operator==(const NoKey&, const NoKey&) = default;
  };
  std::variant<NoKey, std::uint16_t, std::string> key;
  Modifiers modifiers;
  std::uint64_t extraFlags = 0;
  friend bool operator==(const GestureKey&, const GestureKey&) = default;
};

class GestureKeys {
 public:
  // The standard table: control+arrows with the arrow flags, command+= and command+-, F11.
  static GestureKeys standard();
  // What Linux desktops bind: the Super tap for the overview, control+alt+arrows for
  // workspaces, control+= and control+- for zoom, Super+d for the desktop.
  static GestureKeys linuxDesktop();

  const GestureKey& operator[](Gesture g) const;
  friend bool operator==(const GestureKeys&, const GestureKeys&) = default;

 private:
  std::array<GestureKey, 7> entries_{};
};

}  // namespace qx
