#pragma once
// A separate X client that records what input reaches it: an override-redirect window over the
// whole screen with the input focus, key, button and motion events selected. It has no thread:
// drain() makes a round trip and handles every event that came before its reply, so after the
// poster's sync() what was sent is all there.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx::testing {

class XEventRecorder {
 public:
  enum class Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };
  struct Event {
    Kind kind;
    std::uint8_t detail = 0;   // keycode or button
    std::uint16_t state = 0;   // modifier and button mask before the event
    std::int16_t rootX = 0;
    std::int16_t rootY = 0;
    std::uint32_t keysym = 0;  // keys: from the recorder's own xkb state
    std::string text;          // keys: UTF-8 the press types
  };

  // Throws std::runtime_error when the window cannot be mapped within the bound.
  explicit XEventRecorder(const std::string& display, std::chrono::milliseconds mapWait = std::chrono::seconds(5));
  ~XEventRecorder();
  XEventRecorder(const XEventRecorder&) = delete;
  XEventRecorder& operator=(const XEventRecorder&) = delete;

  void drain();
  const std::vector<Event>& events() const { return events_; }
  void clear() { events_.clear(); }
  // The text of every key press so far, in order.
  std::string typedText() const;
  // Keycodes the server reports down now; buttons 1-5 down now.
  std::vector<std::uint8_t> keysDown();
  std::vector<std::uint8_t> buttonsDown();
  // The pointer on the root now.
  std::pair<int, int> pointer();
  // The keysyms bound to a keycode now (core mapping).
  std::vector<std::uint32_t> keysymsOf(std::uint8_t keycode);
  // Whether Caps Lock is locked now.
  bool capsLocked();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::vector<Event> events_;
};

}  // namespace qx::testing
