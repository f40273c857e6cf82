#include "kit/media/GestureKeys.hpp"

#include "kit/media/EventPoster.hpp"

namespace qx {
namespace {
constexpr std::uint64_t kArrow = EventFlags::function | EventFlags::numericPad;
}

GestureKeys GestureKeys::standard() {
  GestureKeys g;
  g.entries_ = {{
      {std::uint16_t{126}, {Modifiers::control}, kArrow},
      {std::uint16_t{125}, {Modifiers::control}, kArrow},
      {std::uint16_t{123}, {Modifiers::control}, kArrow},
      {std::uint16_t{124}, {Modifiers::control}, kArrow},
      {std::string("="), {Modifiers::command}, 0},
      {std::string("-"), {Modifiers::command}, 0},
      {std::uint16_t{103}, {}, EventFlags::function},
  }};
  return g;
}

GestureKeys GestureKeys::linuxDesktop() {
  GestureKeys g;
  g.entries_ = {{
      {GestureKey::NoKey{}, {Modifiers::command}, 0},
      {GestureKey::NoKey{}, {Modifiers::command}, 0},
      {std::uint16_t{123}, {Modifiers::control, Modifiers::option}, kArrow},
      {std::uint16_t{124}, {Modifiers::control, Modifiers::option}, kArrow},
      {std::string("="), {Modifiers::control}, 0},
      {std::string("-"), {Modifiers::control}, 0},
      {std::string("d"), {Modifiers::command}, 0},
  }};
  return g;
}

const GestureKey& GestureKeys::operator[](Gesture g) const {
  const auto i = static_cast<std::size_t>(g);
  return entries_[i < entries_.size() ? i : 0];
}

}  // namespace qx
