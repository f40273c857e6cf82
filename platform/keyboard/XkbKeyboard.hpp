#pragma once
// The server's keyboard as xkb sees it, on the posting connection: key text in the current
// group, keysym lookups, Caps Lock, the evdev-numbering check and change detection. Keymap
// changes our own spare-key bindings cause are told apart from foreign ones (a new keyboard,
// setxkbmap), which bump the layout generation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/input/XTestInput.hpp"

namespace qx {

// The keysym that types a Unicode scalar (xkb's mapping), 0 for none.
std::uint32_t keysymForScalar(char32_t scalar);

class XkbKeyboard {
 public:
  // Nothing when the server has no usable XKB.
  static std::unique_ptr<XkbKeyboard> open(XTestInput& input);
  ~XkbKeyboard();
  XkbKeyboard(const XkbKeyboard&) = delete;
  XkbKeyboard& operator=(const XkbKeyboard&) = delete;

  // Keycode 38 is AC01, 36 RTRN and 9 ESC: keycodes are evdev codes + 8.
  bool evdevNumbering() const;
  // What the key types with no modifiers in the current group ("" for nothing); dead keys as
  // their spacing accents.
  std::string keyText(std::uint8_t keycode);
  // The keycode whose first level gives keysym in the current group.
  std::optional<std::uint8_t> keycodeForKeysym(std::uint32_t keysym);
  // Bumped by a new keyboard, a keymap change we did not cause, or a change of group.
  std::uint64_t layoutGeneration();
  // Counts the keymap changes we did not cause.
  std::uint64_t foreignMapChanges();
  bool capsLocked();
  void setCapsLocked(bool locked);
  // Announces a ChangeKeyboardMapping of count keycodes from first, so that its notification
  // is known as ours.
  void expectOwnChange(std::uint8_t first, std::uint8_t count);

  struct Impl;

 private:
  explicit XkbKeyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx
