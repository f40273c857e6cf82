/*
 * Turns enumerators, modifier sets and events into the words that log lines use, and sums motion
 * into wrapping 32-bit totals. The name tables are indexed by raw value, bit number or variant
 * index, so their order must follow the declarations in the header. Motion deltas pass through
 * addFinite() into double sums, and rounding happens only when totals() calls sixteenths() on
 * them.
 */
#include "kit/protocol/InputEvent.hpp"

#include <cmath>

#include "kit/protocol/Text.hpp"


namespace qx {
namespace {

// A value past the end of the table gives an empty view instead of a read out of bounds:
// SpecialKey 26 with 26 names yields "".
template <std::size_t N, class E>
std::string_view lookup(const std::array<std::string_view, N>& table, E e) {
  auto i = static_cast<std::size_t>(e);
  return i < N ? table[i] : std::string_view{};
}

constexpr std::array<std::string_view, 3> mouseButtonNames{"left", "right", "middle"};
constexpr std::array<std::string_view, 26> specialKeyNames{
    "escape", "tab",  "returnKey", "delete", "forwardDelete", "space", "left", "right", "up",
    "down",   "home", "end",       "pageUp", "pageDown",      "f1",    "f2",   "f3",    "f4",
    "f5",     "f6",   "f7",        "f8",     "f9",            "f10",   "f11",  "f12"};
constexpr std::array<std::string_view, 6> mediaKeyNames{"playPause",    "next",           "previous",
                                                        "brightnessUp", "brightnessDown", "mute"};
constexpr std::array<std::string_view, 7> gestureNames{"missionControl", "appExpose", "spaceLeft", "spaceRight",
                                                       "zoomIn",         "zoomOut",   "showDesktop"};
constexpr std::array<std::string_view, 7> scrollPhaseNames{"none",          "began",    "changed",      "ended",
                                                           "momentumBegan", "momentum", "momentumEnded"};
// name(const InputEvent&) indexes this without a range check, so an alternative added to the
// variant needs its entry here at the same position.
constexpr std::array<std::string_view, 10> eventNames{"button", "click",   "key",         "shortcut",  "text",
                                                      "media",  "gesture", "scrollPhase", "pointerAt", "hidKey"};
// The position is the bit number: "command" is entry 3 and so stands for raw value 8.
constexpr std::array<std::string_view, 5> modifierNames{"shift", "control", "option", "command", "function"};

// Adds d to sum unless that would leave the sum non-finite.
void addFinite(double& sum, double d) {
  double next = sum + d;
  if (std::isfinite(next)) sum = next;
}

}  // namespace

std::string_view name(MouseButton e) { return lookup(mouseButtonNames, e); }
std::string_view name(SpecialKey e) { return lookup(specialKeyNames, e); }
std::string_view name(MediaKey e) { return lookup(mediaKeyNames, e); }
std::string_view name(Gesture e) { return lookup(gestureNames, e); }
std::string_view name(ScrollPhase e) { return lookup(scrollPhaseNames, e); }
std::string_view name(const InputEvent& e) { return eventNames[e.index()]; }

std::vector<std::string_view> names(Modifiers m) {
  std::vector<std::string_view> out;
  for (std::size_t bit = 0; bit < modifierNames.size(); ++bit) {
    if (m.rawValue & (1u << bit)) out.push_back(modifierNames[bit]);
  }
  return out;
}

bool operator==(const ShortcutEvent& a, const ShortcutEvent& b) {
  return a.modifiers == b.modifiers && canonicallyEqual(a.character, b.character);
}

bool operator==(const TextEvent& a, const TextEvent& b) { return canonicallyEqual(a.text, b.text); }

void MotionAccumulator::addPointer(double dx, double dy) {
  addFinite(px, dx);
  addFinite(py, dy);
}

void MotionAccumulator::addScroll(double dx, double dy) {
  addFinite(sx, dx);
  addFinite(sy, dy);
}

std::int32_t MotionAccumulator::sixteenths(double v) {
  // Converting NaN or infinity to an integer is undefined, and a caller can pass any double to
  // this static function.
  if (!std::isfinite(v)) return 0;
  constexpr double twoTo59 = 576460752303423488.0;
  double r;
  // Below 2^59 the product stays under 2^63, so the cast to int64 further down cannot overflow.
  if (std::fabs(v) < twoTo59) {
    r = std::round(v * 16);
  } else {
    // Every double this large is an integer, so 16·v needs no rounding, and reducing v modulo
    // 2^28 before scaling gives exactly fmod(16·v, 2^32) without overflowing to infinity.
    r = 16 * std::fmod(v, 268435456.0);
  }
  auto whole = static_cast<std::int64_t>(r);
  // Unsigned conversion keeps the low 32 bits: 2^27 points give 2^31 sixteenths, which come out as
  // -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

MotionTotals MotionAccumulator::totals() const {
  return {sixteenths(px), sixteenths(py), sixteenths(sx), sixteenths(sy)};
}

}  // namespace qx
