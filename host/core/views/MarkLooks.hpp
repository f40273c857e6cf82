#pragma once
// What the small marks draw for a state: the route line's dot and the check line's symbol.
#include <cstdint>
#include <string_view>

#include "host/core/views/Palette.hpp"

namespace qx {

enum class RouteState : std::uint8_t { ready, connecting, attention, problem, notFound, live };

// A palette colour, or a fixed one (the system orange of the attention dot).
struct ColorChoice {
  bool fixed = false;
  ColorName name = ColorName::ink;
  Rgba rgba;
  Rgba resolve(Appearance appearance) const { return fixed ? rgba : Palette::resolve(name, appearance); }
  friend bool operator==(const ColorChoice&, const ColorChoice&) = default;
};

ColorChoice routeDotColor(RouteState state);

// A check line's status as drawn: symbol, colour and the word a screen reader says.
struct StatusMark {
  std::string_view symbol;
  ColorName color = ColorName::goodInk;
  std::string_view spokenKey;
  friend bool operator==(const StatusMark&, const StatusMark&) = default;
};

struct StatusMarks {
  static constexpr StatusMark fine{"checkmark.circle.fill", ColorName::goodInk, "Fine"};
  static constexpr StatusMark worthALook{"info.circle.fill", ColorName::cobaltInk, "Worth a look"};
  static constexpr StatusMark needsAFix{"xmark.octagon.fill", ColorName::dangerInk, "Needs a fix"};
};

}  // namespace qx
