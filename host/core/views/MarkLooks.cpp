/*
 * Maps a route state to the colour of its dot: palette names that follow the appearance, except
 * for attention, which carries one orange for light and dark alike.
 */
#include "host/core/views/MarkLooks.hpp"

namespace qx {

ColorChoice routeDotColor(RouteState state) {
  switch (state) {
    case RouteState::ready:
    case RouteState::live: return ColorChoice{false, ColorName::goodInk, {}};
    case RouteState::connecting: return ColorChoice{false, ColorName::cobaltInk, {}};
    case RouteState::attention: return ColorChoice{true, ColorName::ink, Palette::orange};
    case RouteState::problem: return ColorChoice{false, ColorName::dangerInk, {}};
    case RouteState::notFound: return ColorChoice{false, ColorName::hairline, {}};
  }
  // Reached only by a value outside the enum.
  return ColorChoice{};
}

}  // namespace qx
