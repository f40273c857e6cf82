#pragma once
// Posted events onto a real X display: the translator's actions run through XTEST on the
// poster's own connection, typing on spare keycodes, with the monitors and the keyboard layout
// read on that same connection. makeX11EventSink builds the whole host sink on it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/media/EventPoster.hpp"
#include "kit/media/EventSink.hpp"
#include "kit/media/KeyMap.hpp"
#include "kit/media/X11Translator.hpp"
#include "kit/protocol/Geometry.hpp"
#include "platform/input/XTestInput.hpp"
#include "platform/keyboard/SpareKeys.hpp"
#include "platform/keyboard/XkbKeyboard.hpp"

namespace qx {

class X11Clipboard;

struct X11Error {
  enum class Code { cannotOpen, noXTest, noXkb };
  Code code = Code::cannotOpen;
  std::string message;
};

class X11Poster final : public EventPoster {
 public:
  struct Options {
    // One diagnostic line (JSON, no line end); standard output when absent.
    std::function<void(const std::string&)> log;
    // For the spare keys' rebind guard.
    SpareKeys::Clock now;
    SpareKeys::Sleep sleep;
  };

  static std::expected<std::shared_ptr<X11Poster>, X11Error> open(const std::string& display, Options options);
  static std::expected<std::shared_ptr<X11Poster>, X11Error> open(const std::string& display) {
    return open(display, Options{});
  }
  ~X11Poster() override;

  void post(const PostedEvent& event) override;
  void flush() override;
  void releaseEverything() override;

  // Flushes and waits until the server has handled every request, reading its events.
  bool sync();

  // The sink's providers.
  Point location();
  std::vector<Rect> displayRects();
  std::optional<Rect> displayRect(std::uint32_t id);
  std::uint64_t displayGeneration();
  std::optional<KeyMap::Layout> currentLayout();
  std::uint64_t layoutGeneration();

  // The monitors with their ids (the ids setDisplay takes).
  std::vector<XDisplayRect> displays() {
    refreshDisplays();
    return displays_;
  }
  const X11Translator& translator() const { return translator_; }
  std::vector<std::uint8_t> spareKeycodes() { return spare_->pool(); }
  bool connected() const { return input_->connected(); }

 private:
  X11Poster(std::unique_ptr<XTestInput> input, std::unique_ptr<XkbKeyboard> keyboard, Options options);
  void run(const XAction& action);
  void refreshDisplays();
  void logOnce(bool& done, const char* what);

  Options options_;
  std::unique_ptr<XTestInput> input_;
  std::unique_ptr<XkbKeyboard> keyboard_;
  std::unique_ptr<SpareKeys> spare_;
  X11Translator translator_;
  std::vector<XAction> actions_;
  std::unordered_map<std::uint32_t, std::uint8_t> mediaCodes_;
  std::optional<std::uint64_t> displaysAt_;
  std::vector<XDisplayRect> displays_;
  std::uint64_t unmappedLogged_ = 0;
  bool loggedKeys_ = false;
  bool loggedSpare_ = false;
};

// The host's sink on a real display, with the clipboard and the pieces tests look at.
struct X11Sink {
  std::shared_ptr<X11Poster> poster;
  std::shared_ptr<X11Clipboard> clipboard;
  std::shared_ptr<EventSink> sink;
};

struct X11SinkOptions {
  double doubleClickInterval = 0.5;
  bool naturalScrolling = true;
  GestureKeys gestures = GestureKeys::linuxDesktop();
  X11Poster::Options poster;
};

std::expected<X11Sink, X11Error> openX11Sink(const std::string& displayName, X11SinkOptions options);

// What the service builds for the real screen: Linux desktop gestures, the layout read from the
// server, a 0.5 s double-click interval and natural scrolling.
std::expected<std::shared_ptr<EventSink>, X11Error> makeX11EventSink(const std::string& displayName);

}  // namespace qx
