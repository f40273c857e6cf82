#pragma once
// Turns posted events into what X can do: absolute motion, buttons 1-7, keys by X keycode,
// typing of Unicode scalars and keysym presses for media keys. It holds the X-side state (the
// keys, buttons and keysyms it pressed, the wheel remainders) so that it only ever releases
// what it pressed. No X header: the actions are executed by X11Poster.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/media/EventPoster.hpp"

namespace qx {

struct XMotion {
  std::int16_t x = 0;
  std::int16_t y = 0;
  friend bool operator==(const XMotion&, const XMotion&) = default;
};
struct XButton {
  std::uint8_t button = 1;
  bool press = false;
  friend bool operator==(const XButton&, const XButton&) = default;
};
struct XKey {
  std::uint8_t keycode = 0;
  bool press = false;
  friend bool operator==(const XKey&, const XKey&) = default;
};
// Scalars to type with no modifier held and Caps Lock off (the executor sees to Caps Lock).
struct XTypeText {
  std::u32string scalars;
  friend bool operator==(const XTypeText&, const XTypeText&) = default;
};
// A press or release of whichever key gives this keysym (media keys).
struct XKeysym {
  std::uint32_t keysym = 0;
  bool press = false;
  friend bool operator==(const XKeysym&, const XKeysym&) = default;
};
// Give the spare keycodes typing bound back (to NoSymbol).
struct XUnbindSpares {
  friend bool operator==(const XUnbindSpares&, const XUnbindSpares&) = default;
};

using XAction = std::variant<XMotion, XButton, XKey, XTypeText, XKeysym, XUnbindSpares>;

class X11Translator {
 public:
  // Pixels of scroll per wheel click, and the most clicks one event gives per axis.
  static constexpr std::int64_t pixelsPerClick = 10;
  static constexpr std::int64_t maxClicks = 50;

  // keyCodesUsable is false on a server without evdev numbering: key-coded events then press
  // nothing (text and media keys go by keysym and still work).
  X11Translator(int rootWidth, int rootHeight, bool keyCodesUsable = true);

  void setRoot(int width, int height);
  void setKeyCodesUsable(bool usable) { keyCodesUsable_ = usable; }

  // Appends the actions for one event.
  void translate(const PostedEvent& event, std::vector<XAction>& out);
  // Releases everything held, resets the wheel remainders and unbinds the spare keycodes.
  void releaseEverything(std::vector<XAction>& out);

  // Held keycodes and buttons in press order, held keysyms; for checks.
  const std::vector<std::uint8_t>& heldKeys() const { return heldKeys_; }
  const std::vector<std::uint8_t>& heldButtons() const { return heldButtons_; }
  const std::vector<std::uint32_t>& heldKeysyms() const { return heldKeysyms_; }
  std::int64_t wheelRestX() const { return restX_; }
  std::int64_t wheelRestY() const { return restY_; }
  // Key-coded events that reached no X key (no usage, no evdev code, no evdev numbering).
  std::uint64_t unmappedKeys() const { return unmapped_; }

  // The keysym of a media key type (the data word's high half), 0 for none.
  static std::uint32_t mediaKeysym(std::int64_t keyType);

 private:
  std::optional<std::uint8_t> keycodeOf(std::uint16_t code);
  void press(std::uint8_t keycode, bool repeatIfHeld, std::vector<XAction>& out);
  void release(std::uint8_t keycode, std::vector<XAction>& out);
  void mouse(const PostedMouse& e, std::vector<XAction>& out);
  void wheel(std::int64_t pixels, std::int64_t& rest, std::uint8_t positive, std::uint8_t negative,
             std::vector<XAction>& out);
  void flagsChanged(const PostedFlags& e, std::vector<XAction>& out);
  void text(const PostedText& e, std::vector<XAction>& out);
  void system(const PostedSystem& e, std::vector<XAction>& out);

  int width_;
  int height_;
  bool keyCodesUsable_;
  std::optional<XMotion> lastMotion_;
  std::vector<std::uint8_t> heldKeys_;
  std::vector<std::uint8_t> heldButtons_;
  std::vector<std::uint32_t> heldKeysyms_;
  std::int64_t restX_ = 0;
  std::int64_t restY_ = 0;
  std::uint64_t unmapped_ = 0;
};

}  // namespace qx
