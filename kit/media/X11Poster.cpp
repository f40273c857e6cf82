/*
 * Plays posted input events on an X display and answers the sink's questions about pointer,
 * monitors and keyboard layout. post lets the translator turn one event into a list of actions,
 * and run carries them out in order through XTestInput, with text and keysyms the layout lacks
 * going through SpareKeys. Monitor data is cached under the display generation it was read at.
 * openX11Sink wires a poster and, where it opens, a clipboard into an EventSink whose providers
 * share ownership of both.
 */
#include "kit/media/X11Poster.hpp"

#include <unistd.h>

#include <chrono>

#include "kit/protocol/JsonLine.hpp"
#include "platform/clipboard/X11Clipboard.hpp"

namespace qx {
namespace {

void writeStdout(const std::string& line) {
  // Line and newline go out in a single write; a failed or short write is ignored, so logging
  // cannot stop input.
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Keycodes real keys are sent on: never borrowed for typing.
std::vector<std::uint8_t> reachableKeycodes() {
  std::vector<std::uint8_t> codes;
  for (std::uint16_t code = 0; code < 128; ++code)
    if (auto x = KeyMap::xKeycode(code)) codes.push_back(*x);
  return codes;
}

}  // namespace

// Both pointers must be non-null, which open ensures. The translator is built from input_ and
// keyboard_, so those must stay declared ahead of it in the class.
X11Poster::X11Poster(std::unique_ptr<XTestInput> input, std::unique_ptr<XkbKeyboard> keyboard, Options options)
    : options_(std::move(options)),
      input_(std::move(input)),
      keyboard_(std::move(keyboard)),
      translator_(static_cast<int>(input_->rootWidth()), static_cast<int>(input_->rootHeight()),
                  keyboard_->evdevNumbering()) {
  // Has to come before the evdev message below, which already uses the log.
  if (!options_.log) options_.log = writeStdout;
  spare_ = std::make_unique<SpareKeys>(*input_, *keyboard_, reachableKeycodes(), options_.now, options_.sleep);
  if (!keyboard_->evdevNumbering())
    options_.log(jsonLine({{"t", "input"}, {"event", "no evdev numbering: keys by code are not pressed"}}));
}

X11Poster::~X11Poster() {
  releaseEverything();
  // Waited for, so that a poster opened next sees the spare keycodes empty again.
  sync();
}

// The keyboard is opened on the input's connection, so input comes first. Any failure there is
// reported as noXTest, including a display that cannot be reached at all.
std::expected<std::shared_ptr<X11Poster>, X11Error> X11Poster::open(const std::string& display, Options options) {
  auto input = XTestInput::open(display);
  if (!input) return std::unexpected(X11Error{X11Error::Code::noXTest, "cannot open " + display + " with XTEST 2.2"});
  auto keyboard = XkbKeyboard::open(*input);
  if (!keyboard) return std::unexpected(X11Error{X11Error::Code::noXkb, "no XKB keyboard on " + display});
  // The constructor is private, which std::make_shared could not call.
  return std::shared_ptr<X11Poster>(new X11Poster(std::move(input), std::move(keyboard), std::move(options)));
}

// The caller owns the flag, one for each message, so a repeated condition gives one line over the
// poster's life.
void X11Poster::logOnce(bool& done, const char* what) {
  if (done) return;
  done = true;
  options_.log(jsonLine({{"t", "input"}, {"event", what}}));
}

void X11Poster::run(const XAction& action) {
  if (const auto* m = std::get_if<XMotion>(&action)) {
    input_->motion(m->x, m->y);
  } else if (const auto* b = std::get_if<XButton>(&action)) {
    input_->button(b->button, b->press);
  } else if (const auto* k = std::get_if<XKey>(&action)) {
    input_->key(k->keycode, k->press);
  } else if (const auto* t = std::get_if<XTypeText>(&action)) {
    std::vector<std::uint32_t> keysyms;
    for (char32_t c : t->scalars)
      if (const std::uint32_t ks = keysymForScalar(c)) keysyms.push_back(ks);
    // Characters without a keysym were dropped above. With none left, Caps Lock is not touched.
    if (keysyms.empty()) return;
    // A locked Caps Lock would upper-case what clients read.
    const bool caps = keyboard_->capsLocked();
    if (caps) keyboard_->setCapsLocked(false);
    if (!spare_->type(keysyms)) logOnce(loggedSpare_, "no spare keycode: text is not typed");
    // Put back even when typing failed.
    if (caps) keyboard_->setCapsLocked(true);
  } else if (const auto* s = std::get_if<XKeysym>(&action)) {
    if (s->press) {
      // A key of the current layout is preferred; a spare keycode is borrowed only when none
      // carries the keysym.
      std::optional<std::uint8_t> code = keyboard_->keycodeForKeysym(s->keysym);
      if (!code) code = spare_->bind(s->keysym);
      if (!code) return;
      // The release must go to the keycode that was pressed. Looking the keysym up again could
      // give another one after a layout change and leave the first key down.
      mediaCodes_[s->keysym] = *code;
      input_->key(*code, true);
    } else if (auto it = mediaCodes_.find(s->keysym); it != mediaCodes_.end()) {
      // Reached only for a recorded press; a release without one does nothing.
      input_->key(it->second, false);
      mediaCodes_.erase(it);
    }
  } else if (std::holds_alternative<XUnbindSpares>(action)) {
    spare_->unbindAll();
  }
}

void X11Poster::post(const PostedEvent& event) {
  if (!input_->connected()) return;
  actions_.clear();
  translator_.translate(event, actions_);
  for (const XAction& a : actions_) run(a);
  // The total is compared with the last one seen, so the check notices new unmapped keys without
  // the translator having to report them.
  if (translator_.unmappedKeys() != unmappedLogged_) {
    unmappedLogged_ = translator_.unmappedKeys();
    logOnce(loggedKeys_, "a key without an X key is not pressed");
  }
}

void X11Poster::flush() { input_->flush(); }

// Turns whatever the translator still counts as held into release actions. The destructor relies
// on it.
void X11Poster::releaseEverything() {
  actions_.clear();
  translator_.releaseEverything(actions_);
  for (const XAction& a : actions_) run(a);
}

bool X11Poster::sync() {
  input_->flush();
  return input_->sync();
}

Point X11Poster::location() {
  const auto [x, y] = input_->pointer();
  return {static_cast<double>(x), static_cast<double>(y)};
}

void X11Poster::refreshDisplays() {
  // Read before the monitors: if they change in between, the older number is stored and the next
  // call reads them again.
  const std::uint64_t generation = input_->displayGeneration();
  // displaysAt_ starts empty and so equals no generation, which makes the first call load.
  if (displaysAt_ == generation) return;
  displaysAt_ = generation;
  displays_ = input_->displays();
  translator_.setRoot(static_cast<int>(input_->rootWidth()), static_cast<int>(input_->rootHeight()));
}

std::vector<Rect> X11Poster::displayRects() {
  refreshDisplays();
  std::vector<Rect> rects;
  for (const auto& d : displays_)
    rects.push_back(Rect{{double(d.x), double(d.y)}, {double(d.width), double(d.height)}});
  return rects;
}

// An unknown id and a monitor without area both give nullopt, though displayRects does list the
// latter.
std::optional<Rect> X11Poster::displayRect(std::uint32_t id) {
  refreshDisplays();
  for (const auto& d : displays_)
    if (d.id == id && d.width > 0 && d.height > 0)
      return Rect{{double(d.x), double(d.y)}, {double(d.width), double(d.height)}};
  return std::nullopt;
}

std::uint64_t X11Poster::displayGeneration() {
  const std::uint64_t g = input_->displayGeneration();
  // Refreshing here also gives the translator the new root size, even if nobody asks for the
  // rectangles.
  if (displaysAt_ != g) refreshDisplays();
  return g;
}

std::optional<KeyMap::Layout> X11Poster::currentLayout() {
  if (!input_->connected()) return std::nullopt;
  return KeyMap::layoutFromKeyText([this](std::uint8_t x) { return keyboard_->keyText(x); });
}

std::uint64_t X11Poster::layoutGeneration() { return keyboard_->layoutGeneration(); }

std::expected<X11Sink, X11Error> openX11Sink(const std::string& displayName, X11SinkOptions options) {
  auto poster = X11Poster::open(displayName, options.poster);
  if (!poster) return std::unexpected(poster.error());
  X11Sink out;
  out.poster = *poster;
  // A clipboard that does not open is no error: the pointer stays null and the pasteboard
  // providers below check for it.
  out.clipboard = X11Clipboard::open(displayName);
  std::shared_ptr<X11Poster> p = out.poster;
  std::shared_ptr<X11Clipboard> clip = out.clipboard;
  const bool natural = options.naturalScrolling;
  EventSink::Providers providers;
  providers.location = [p] { return p->location(); };
  providers.displayRects = [p] { return p->displayRects(); };
  providers.displayRect = [p](std::uint32_t id) { return p->displayRect(id); };
  providers.displayGeneration = [p] { return p->displayGeneration(); };
  providers.layout = [p] { return p->currentLayout(); };
  providers.layoutGeneration = [p] { return p->layoutGeneration(); };
  providers.now = [] { return monotonicSeconds(); };
  providers.naturalScrolling = [natural] { return natural; };
  providers.pasteboardSet = [clip](const std::string& text) {
    if (clip) clip->set(text);
  };
  providers.pasteboardGet = [clip]() -> std::optional<std::string> {
    if (!clip) return std::nullopt;
    return clip->get();
  };
  EventSinkSettings settings;
  settings.doubleClickInterval = options.doubleClickInterval;
  settings.gestures = std::move(options.gestures);
  out.sink = std::make_shared<EventSink>(out.poster, std::move(providers), std::move(settings));
  return out;
}

std::expected<std::shared_ptr<EventSink>, X11Error> makeX11EventSink(const std::string& displayName) {
  auto s = openX11Sink(displayName, X11SinkOptions{});
  if (!s) return std::unexpected(s.error());
  // Dropping the other two members is fine, since the sink's poster pointer and providers keep
  // them alive.
  return s->sink;
}

}  // namespace qx
