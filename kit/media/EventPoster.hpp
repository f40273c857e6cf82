#pragma once
// The events the host's input sink posts, as abstract values: event types, fields, flags,
// virtual key codes and data words of our own event model. A poster
// turns them into real input (X11Poster) or records them (tests).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kit/protocol/Geometry.hpp"

namespace qx {

// Event flag masks carried by keyboard, mouse and scroll events.
namespace EventFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace EventFlags

// Mouse event types and button numbers.
namespace MouseType {
inline constexpr std::uint32_t leftDown = 1;
inline constexpr std::uint32_t leftUp = 2;
inline constexpr std::uint32_t rightDown = 3;
inline constexpr std::uint32_t rightUp = 4;
inline constexpr std::uint32_t moved = 5;
inline constexpr std::uint32_t leftDragged = 6;
inline constexpr std::uint32_t rightDragged = 7;
inline constexpr std::uint32_t otherDown = 25;
inline constexpr std::uint32_t otherUp = 26;
inline constexpr std::uint32_t otherDragged = 27;
}  // namespace MouseType

// A pointer event at a point in global display coordinates. deltaX/deltaY are fields 4 and 5,
// clickState field 1 (absent when not set).
struct PostedMouse {
  std::uint32_t type = MouseType::moved;
  Point point;
  std::uint8_t button = 0;  // 0 left, 1 right, 2 center
  std::int64_t deltaX = 0;
  std::int64_t deltaY = 0;
  std::optional<std::int64_t> clickState;
  std::uint64_t flags = 0;
  friend bool operator==(const PostedMouse&, const PostedMouse&) = default;
};

// A pixel scroll-wheel event: wheel 1 vertical, wheel 2 horizontal; continuous is field 88,
// scrollPhase field 99 and momentumPhase field 123 (absent when not set).
struct PostedScroll {
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  std::int64_t continuous = 1;
  std::optional<std::int64_t> scrollPhase;
  std::optional<std::int64_t> momentumPhase;
  std::uint64_t flags = 0;
  friend bool operator==(const PostedScroll&, const PostedScroll&) = default;
};

// Key down (type 10) or up (type 11) of a virtual key code.
struct PostedKey {
  std::uint16_t code = 0;
  bool down = false;
  std::uint64_t flags = 0;
  friend bool operator==(const PostedKey&, const PostedKey&) = default;
};

// A flags-changed event (type 12) made from a key event of a modifier key.
struct PostedFlags {
  std::uint16_t code = 0;
  bool down = false;
  std::uint64_t flags = 0;
  friend bool operator==(const PostedFlags&, const PostedFlags&) = default;
};

// A key event of code 0 with flags 0 carrying a Unicode string (UTF-8 here).
struct PostedText {
  bool down = false;
  std::string text;
  friend bool operator==(const PostedText&, const PostedText&) = default;
};

// A system-defined event (type 14): media and brightness keys use subtype 8.
struct PostedSystem {
  std::int16_t subtype = 8;
  std::uint64_t modifierFlags = 0;
  std::int64_t data1 = 0;
  std::int64_t data2 = -1;
  friend bool operator==(const PostedSystem&, const PostedSystem&) = default;
};

using PostedEvent = std::variant<PostedMouse, PostedScroll, PostedKey, PostedFlags, PostedText, PostedSystem>;

class EventPoster {
 public:
  virtual ~EventPoster() = default;
  virtual void post(const PostedEvent& event) = 0;
  // The end of one sink operation: what was posted goes out now.
  virtual void flush() {}
  // Let go of anything still held below the abstract events and undo temporary state (the
  // sink calls it last in releaseAll and on destruction).
  virtual void releaseEverything() = 0;

 protected:
  EventPoster() = default;
  EventPoster(const EventPoster&) = default;
  EventPoster& operator=(const EventPoster&) = default;
};

}  // namespace qx
