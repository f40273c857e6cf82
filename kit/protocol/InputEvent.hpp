#pragma once
// What a controller tells the host the user does: motion as running totals, and discrete events.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/protocol/Enum.hpp"

namespace qx {

enum class MouseButton : std::uint8_t { left, right, middle };

enum class SpecialKey : std::uint16_t {
  escape, tab, returnKey, deleteKey, forwardDelete, space, left, right, up, down,
  home, end, pageUp, pageDown, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
};

enum class MediaKey : std::uint8_t { playPause, next, previous, brightnessUp, brightnessDown, mute };

enum class Gesture : std::uint8_t { missionControl, appExpose, spaceLeft, spaceRight, zoomIn, zoomOut, showDesktop };

enum class ScrollPhase : std::uint8_t { none, began, changed, ended, momentumBegan, momentum, momentumEnded };

template <> inline constexpr std::size_t caseCount<MouseButton> = 3;
template <> inline constexpr std::size_t caseCount<SpecialKey> = 26;
template <> inline constexpr std::size_t caseCount<MediaKey> = 6;
template <> inline constexpr std::size_t caseCount<Gesture> = 7;
template <> inline constexpr std::size_t caseCount<ScrollPhase> = 7;

inline constexpr std::array<MouseButton, 3> allMouseButtons{MouseButton::left, MouseButton::right, MouseButton::middle};
inline constexpr std::array<SpecialKey, 26> allSpecialKeys = [] {
  std::array<SpecialKey, 26> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<SpecialKey>(i);
  return keys;
}();
inline constexpr std::array<MediaKey, 6> allMediaKeys{MediaKey::playPause, MediaKey::next, MediaKey::previous,
                                                      MediaKey::brightnessUp, MediaKey::brightnessDown, MediaKey::mute};
inline constexpr std::array<Gesture, 7> allGestures{Gesture::missionControl, Gesture::appExpose, Gesture::spaceLeft,
                                                    Gesture::spaceRight, Gesture::zoomIn, Gesture::zoomOut,
                                                    Gesture::showDesktop};

// Case names as log lines write them ("returnKey", "delete", "momentumBegan"); "" for a value
// outside the enumeration.
std::string_view name(MouseButton e);
std::string_view name(SpecialKey e);
std::string_view name(MediaKey e);
std::string_view name(Gesture e);
std::string_view name(ScrollPhase e);

// Modifier keys held with a key or a shortcut; bits 32, 64 and 128 name nothing but are kept.
struct Modifiers : OptionSet<Modifiers> {
  using OptionSet::OptionSet;
  static const Modifiers shift;
  static const Modifiers control;
  static const Modifiers option;
  static const Modifiers command;
  static const Modifiers function;
};
inline constexpr Modifiers Modifiers::shift{std::uint8_t{1}};
inline constexpr Modifiers Modifiers::control{std::uint8_t{2}};
inline constexpr Modifiers Modifiers::option{std::uint8_t{4}};
inline constexpr Modifiers Modifiers::command{std::uint8_t{8}};
inline constexpr Modifiers Modifiers::function{std::uint8_t{16}};

// The names of the members present, in bit order: shift, control, option, command, function.
std::vector<std::string_view> names(Modifiers m);

// Running totals in sixteenths of a point, wrapping modulo 2^32: only differences mean anything.
struct MotionTotals {
  std::int32_t pointerX = 0;
  std::int32_t pointerY = 0;
  std::int32_t scrollX = 0;
  std::int32_t scrollY = 0;

  static const MotionTotals zero;

  friend constexpr bool operator==(const MotionTotals&, const MotionTotals&) = default;

  // Field by field with 32-bit wrapping; never a signed subtraction.
  friend constexpr MotionTotals operator-(const MotionTotals& a, const MotionTotals& b) {
    return {wrap(a.pointerX, b.pointerX), wrap(a.pointerY, b.pointerY), wrap(a.scrollX, b.scrollX),
            wrap(a.scrollY, b.scrollY)};
  }

  // A total or difference in points (1/16 per unit).
  static constexpr double points(std::int32_t sixteenths) { return sixteenths * 0.0625; }

 private:
  static constexpr std::int32_t wrap(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  }
};
inline constexpr MotionTotals MotionTotals::zero{};

// The sender's unrounded sums in points; only the conversion rounds, so fractions of a sixteenth
// carry into later totals. Non-finite deltas, and deltas that would make a sum non-finite, are
// ignored: one bad value must not poison every later total of the link.
struct MotionAccumulator {
  double px = 0;
  double py = 0;
  double sx = 0;
  double sy = 0;

  void addPointer(double dx, double dy);
  void addScroll(double dx, double dy);
  MotionTotals totals() const;

  // Sixteenths of v: round half away from zero, keep the low 32 bits (wrap, never saturate).
  static std::int32_t sixteenths(double v);
};

struct ButtonEvent {
  MouseButton button = MouseButton::left;
  bool down = false;
  friend bool operator==(const ButtonEvent&, const ButtonEvent&) = default;
};

struct ClickEvent {
  MouseButton button = MouseButton::left;
  std::uint8_t count = 1;
  friend bool operator==(const ClickEvent&, const ClickEvent&) = default;
};

struct KeyEvent {
  SpecialKey key = SpecialKey::escape;
  Modifiers modifiers;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// One user-perceived character in UTF-8; compared as Unicode text (canonically equal is equal).
struct ShortcutEvent {
  std::string character;
  Modifiers modifiers;
  friend bool operator==(const ShortcutEvent& a, const ShortcutEvent& b);
};

// UTF-8 text to type; compared as Unicode text.
struct TextEvent {
  std::string text;
  friend bool operator==(const TextEvent& a, const TextEvent& b);
};

struct MediaEvent {
  MediaKey key = MediaKey::playPause;
  friend bool operator==(const MediaEvent&, const MediaEvent&) = default;
};

struct GestureEvent {
  Gesture gesture = Gesture::missionControl;
  friend bool operator==(const GestureEvent&, const GestureEvent&) = default;
};

struct ScrollPhaseEvent {
  bool began = false;
  friend bool operator==(const ScrollPhaseEvent&, const ScrollPhaseEvent&) = default;
};

// Absolute place on the shown display: 0 is the first pixel, 65535 the last, in each axis.
struct PointerAtEvent {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend bool operator==(const PointerAtEvent&, const PointerAtEvent&) = default;
};

// A keyboard key by its USB HID usage (keyboard page).
struct HidKeyEvent {
  std::uint16_t usage = 0;
  bool down = false;
  friend bool operator==(const HidKeyEvent&, const HidKeyEvent&) = default;
};

// index() is the case position; the wire tag is index() + 1.
using InputEvent = std::variant<ButtonEvent, ClickEvent, KeyEvent, ShortcutEvent, TextEvent, MediaEvent,
                                GestureEvent, ScrollPhaseEvent, PointerAtEvent, HidKeyEvent>;

static_assert(std::variant_size_v<InputEvent> == 10);
static_assert(std::is_same_v<std::variant_alternative_t<0, InputEvent>, ButtonEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<1, InputEvent>, ClickEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<2, InputEvent>, KeyEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<3, InputEvent>, ShortcutEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<4, InputEvent>, TextEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<5, InputEvent>, MediaEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<6, InputEvent>, GestureEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<7, InputEvent>, ScrollPhaseEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<8, InputEvent>, PointerAtEvent>);
static_assert(std::is_same_v<std::variant_alternative_t<9, InputEvent>, HidKeyEvent>);

// The case name of an event ("button", "scrollPhase", "hidKey").
std::string_view name(const InputEvent& e);

}  // namespace qx
