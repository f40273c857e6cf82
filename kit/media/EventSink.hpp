#pragma once
// The host's input sink: turns every applied input into abstract desktop events on an
// EventPoster, keeping the buttons, keys, modifiers and scroll gesture it holds so that it can
// let go of all of them. Everything it asks of the desktop comes through Providers, so tests
// drive it with a clock and displays of their own. Calls must not overlap (ControlSink makes
// them one at a time); the display and layout caches are guarded for providers on other threads.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/media/EventPoster.hpp"
#include "kit/media/GestureKeys.hpp"
#include "kit/media/KeyMap.hpp"
#include "kit/protocol/Geometry.hpp"
#include "kit/protocol/InputSink.hpp"

namespace qx {

struct EventSinkSettings {
  // The longest pause between presses of a multi-click.
  double doubleClickInterval = 0.5;
  GestureKeys gestures = GestureKeys::standard();
};

class EventSink final : public InputSink {
 public:
  struct Providers {
    // The pointer in global display coordinates.
    std::function<Point()> location;
    // Bounds of every active display, in order; and of one display, nothing when unknown.
    std::function<std::vector<Rect>()> displayRects;
    std::function<std::optional<Rect>(std::uint32_t id)> displayRect;
    // Changes whenever the displays may have changed; absent: they never do.
    std::function<std::uint64_t()> displayGeneration;
    // The keyboard layout for shortcuts and its change counter; absent: the built-in map.
    std::function<std::optional<KeyMap::Layout>()> layout;
    std::function<std::uint64_t()> layoutGeneration;
    // Monotonic seconds.
    std::function<double()> now;
    std::function<bool()> naturalScrolling;
    std::function<void(const std::string& text)> pasteboardSet;
    // The clipboard's bytes as read, possibly not valid UTF-8.
    std::function<std::optional<std::string>()> pasteboardGet;
  };

  using Settings = EventSinkSettings;

  // The longest typed text (the wire's limit) and clipboard text, cut at a character boundary.
  static constexpr std::size_t maxTextBytes = 1024;
  static constexpr std::size_t maxClipboardBytes = 1 << 20;
  // Presses this close in time and space count as one multi-click.
  static constexpr double clickDistance = 4;
  // The last posted point stands for the pointer for this long.
  static constexpr double basePointWindow = 0.1;

  // Every provider must be set except displayGeneration, layout and layoutGeneration.
  EventSink(std::shared_ptr<EventPoster> poster, Providers providers, Settings settings = {});
  // Lets go of everything, as releaseAll does.
  ~EventSink() override;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  void move(double dx, double dy) override;
  void scroll(double dx, double dy, ScrollPhase phase) override;
  void apply(const InputEvent& event) override;
  void releaseAll() override;
  void setClipboard(const std::string& text) override;
  std::optional<std::string> clipboardText() override;
  void setDisplay(std::uint32_t id) override;
  // Inside a batch the poster is flushed once, at its end.
  void beginBatch() override;
  void endBatch() override;

  struct ScrollRest {
    double x = 0;
    double y = 0;
  };
  struct LastUp {
    MouseButton button;
    double at;
    Point point;
    std::int64_t count;
  };
  struct LastPosted {
    Point point;
    double at;
  };
  // What the sink holds, for tests and invariant checks.
  const std::map<MouseButton, std::int64_t>& held() const { return held_; }
  const std::set<std::uint16_t>& keysHeld() const { return keysHeld_; }
  std::uint64_t modifiersDown() const { return modifiersDown_; }
  std::optional<ScrollPhase> openScroll() const { return openScroll_; }
  ScrollRest scrollRest() const { return scrollRest_; }
  const std::optional<LastUp>& lastUp() const { return lastUp_; }
  const std::optional<LastPosted>& lastPosted() const { return lastPosted_; }

 private:
  Point basePoint(double now);
  std::shared_ptr<const std::vector<Rect>> displays();
  void postPointer(Point p, double dx, double dy, double now);
  void pressOrRelease(MouseButton b, bool down);
  void scrollBy(double dx, double dy, ScrollPhase phase);
  void pointerAt(std::uint16_t x, std::uint16_t y);

  void pressKey(std::optional<std::uint16_t> code, Modifiers modifiers, std::uint64_t extraFlags);
  std::optional<std::uint16_t> shortcutKey(const std::string& character);
  void typeText(const std::string& text);
  void hidKey(std::uint16_t usage, bool down);
  void postMediaKey(MediaKey key);
  void performGesture(Gesture g);

  const std::shared_ptr<EventPoster> poster_;
  const Providers providers_;
  const double doubleClickInterval_;
  const GestureKeys gestures_;

  void flushUnlessBatched();

  std::mutex lock_;  // guards layout_, displays_ and shown_ with their generations
  int batch_ = 0;    // open batches
  std::optional<KeyMap::Layout> layout_;
  std::optional<std::uint64_t> layoutGeneration_;
  std::shared_ptr<const std::vector<Rect>> displays_;
  std::uint64_t displaysGeneration_ = 0;
  std::optional<std::uint32_t> shown_;

  std::map<MouseButton, std::int64_t> held_;
  std::optional<LastUp> lastUp_;
  std::optional<LastPosted> lastPosted_;
  std::uint64_t modifiersDown_ = 0;
  ScrollRest scrollRest_;
  std::optional<ScrollPhase> openScroll_;
  std::set<std::uint16_t> keysHeld_;
};

}  // namespace qx
