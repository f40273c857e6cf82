/*
 * Turns input events into desktop events on one EventPoster while remembering what is still
 * pressed. Public calls enter through move, scroll or apply, which check the input and hand it to
 * private helpers; the helpers post, and the public call flushes afterwards unless a batch is
 * open. Pointer and button events share the last posted point, keys share one word of modifier
 * flags, and scrolling keeps the fraction not yet posted. releaseAll walks this same state to undo
 * it, so a helper that leaves something pressed has to record it there.
 */
#include "kit/media/EventSink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "kit/protocol/Text.hpp"

namespace qx {
namespace {

using KeyMap::ModifierKey;

// A member with no entry in the table yields the first entry, so callers get a valid reference in
// either case.
const ModifierKey& modifierKey(Modifiers member) {
  const auto keys = KeyMap::modifierKeys();
  for (const auto& k : keys)
    if (k.member == member) return k;
  return keys.front();
}

// Half away from zero, kept inside the 64-bit range.
std::int64_t roundAway(double v) {
  // NaN is the one value unequal to itself; casting it to an integer would be undefined.
  if (!(v == v)) return 0;
  const double r = std::round(v);
  // 9.2e18 lies just below the 64-bit limit of about 9.223e18, so the cast below stays in range
  // and anything larger saturates.
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int32_t toInt32(double v) {
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Valid UTF-8 unchanged; anything else decoded with U+FFFD for each bad sequence.
std::string validUTF8(const std::string& text) {
  if (isValidUTF8(text)) return text;
  return decodeUTF8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The length of bytes without a last multi-byte sequence that was cut short.
std::size_t withoutIncompleteTail(const std::string& bytes) {
  // Steps back over at most three continuation bytes to the byte before them, then compares the
  // length that lead byte announces with what is there. For "ab\xE6\x97" one continuation is
  // skipped, E6 wants 3 bytes but has 2, and the result is 2.
  const std::size_t n = bytes.size();
  std::size_t i = n;
  std::size_t continuation = 0;
  while (i > 0 && continuation < 3 && (static_cast<std::uint8_t>(bytes[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  // Nothing but continuation bytes: there is no lead to call cut short, so the decoder gets them
  // all.
  if (i == 0) return n;
  const auto lead = static_cast<std::uint8_t>(bytes[i - 1]);
  std::size_t want = 0;
  if (lead >= 0xC2 && lead <= 0xDF) want = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) want = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) want = 4;
  if (want != 0 && continuation + 1 < want) return i - 1;
  return n;
}

}  // namespace

EventSink::EventSink(std::shared_ptr<EventPoster> poster, Providers providers, Settings settings)
    : poster_(std::move(poster)),
      providers_(std::move(providers)),
      doubleClickInterval_(settings.doubleClickInterval),
      gestures_(std::move(settings.gestures)) {}

// Releasing a held button or an open scroll still calls the providers, so whatever they refer to
// must outlive the sink.
EventSink::~EventSink() { releaseAll(); }

// --- pointer ---------------------------------------------------------------------------------

Point EventSink::basePoint(double now) {
  // Moves in quick succession add up from the point just posted, without depending on location()
  // having caught up with it.
  if (lastPosted_ && now - lastPosted_->at < basePointWindow) return lastPosted_->point;
  return providers_.location();
}

std::shared_ptr<const std::vector<Rect>> EventSink::displays() {
  // The providers run under this non-recursive lock, so they must not call back into setDisplay.
  // Callers get a shared pointer and can go on reading their list after a refill has replaced it.
  std::lock_guard guard(lock_);
  const std::uint64_t generation = providers_.displayGeneration ? providers_.displayGeneration() : 0;
  // Refilled when the displays change: a cache kept for ever would clamp the pointer to
  // monitors that were unplugged or moved.
  if (!displays_ || generation != displaysGeneration_) {
    displays_ = std::make_shared<const std::vector<Rect>>(providers_.displayRects());
    displaysGeneration_ = generation;
  }
  return displays_;
}

void EventSink::postPointer(Point p, double dx, double dy, double now) {
  PostedMouse e;
  e.point = p;
  std::optional<std::int64_t> count;
  // With several buttons held one drag type has to win: left, then right, then middle. The count
  // stored at the press goes along, so a drag after a double click still says 2.
  if (auto it = held_.find(MouseButton::left); it != held_.end()) {
    e.type = MouseType::leftDragged;
    e.button = 0;
    count = it->second;
  } else if (auto it2 = held_.find(MouseButton::right); it2 != held_.end()) {
    e.type = MouseType::rightDragged;
    e.button = 1;
    count = it2->second;
  } else if (auto it3 = held_.find(MouseButton::middle); it3 != held_.end()) {
    e.type = MouseType::otherDragged;
    e.button = 2;
    count = it3->second;
  } else {
    e.type = MouseType::moved;
    e.button = 0;
  }
  e.deltaX = roundAway(dx);
  e.deltaY = roundAway(dy);
  if (count && *count > 0) e.clickState = *count;
  e.flags = modifiersDown_;
  // Recorded for each pointer post, since basePoint builds the next move or click on it.
  lastPosted_ = LastPosted{p, now};
  poster_->post(e);
}

void EventSink::move(double dx, double dy) {
  // Checked before any state changes: a NaN stored in lastPosted_ would spread into the moves that
  // follow.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  const double now = providers_.now();
  const Point b = basePoint(now);
  const auto displayList = displays();
  const std::vector<Rect>& rects = *displayList;
  Point w{b.x + dx, b.y + dy};
  const bool inside = std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return r.contains(w); });
  if (!rects.empty() && !inside) {
    std::optional<Point> best;
    double bestDistance = 0;
    for (const Rect& r : rects) {
      // The right and bottom edges are exclusive, so the farthest point kept on a display is one
      // less: x = 100 on a display spanning 0 to 100 becomes 99.
      const Point c{std::min(std::max(w.x, r.minX()), r.maxX() - 1), std::min(std::max(w.y, r.minY()), r.maxY() - 1)};
      const double d = std::hypot(c.x - w.x, c.y - w.y);
      // Strictly less, so at equal distance the display listed first wins.
      if (!best || d < bestDistance) {
        best = c;
        bestDistance = d;
      }
    }
    w = *best;
  }
  // The deltas stay as requested even when the point was clamped, so motion against a screen edge
  // is still reported.
  postPointer(w, dx, dy, now);
  flushUnlessBatched();
}

void EventSink::pointerAt(std::uint16_t x, std::uint16_t y) {
  std::optional<std::uint32_t> shown;
  {
    std::lock_guard guard(lock_);
    shown = shown_;
  }
  std::optional<Rect> rect;
  if (shown) rect = providers_.displayRect(*shown);
  // A display that is unknown or has an empty rectangle falls back to the first one in the list.
  if (rect && rect->isEmpty()) rect.reset();
  if (!rect) {
    const auto rects = displays();
    if (rects->empty()) return;
    rect = rects->front();
  }
  // Maps 0 to the first pixel and 65535 to the last: on a display 1920 wide, 65535 gives minX +
  // 1919, which is still inside.
  const Point target{rect->minX() + x * (rect->width() - 1) / 65535.0,
                     rect->minY() + y * (rect->height() - 1) / 65535.0};
  const double now = providers_.now();
  const Point b = basePoint(now);
  postPointer(target, target.x - b.x, target.y - b.y, now);
}

void EventSink::pressOrRelease(MouseButton b, bool down) {
  const double now = providers_.now();
  const Point p = basePoint(now);
  std::int64_t c = 1;
  if (down) {
    // Time and distance run from the last release of the same button, and both limits are
    // inclusive. The count grows by one per qualifying press and has no upper limit here.
    if (lastUp_ && lastUp_->button == b && now - lastUp_->at <= doubleClickInterval_ &&
        std::hypot(p.x - lastUp_->point.x, p.y - lastUp_->point.y) <= clickDistance)
      c = lastUp_->count + 1;
    held_[b] = c;
  } else {
    // The release repeats the count of its press. Without a recorded press it still posts, with
    // count 1.
    if (auto it = held_.find(b); it != held_.end()) {
      c = it->second;
      held_.erase(it);
    }
    lastUp_ = LastUp{b, now, p, c};
  }
  PostedMouse e;
  switch (b) {
    case MouseButton::left:
      e.type = down ? MouseType::leftDown : MouseType::leftUp;
      e.button = 0;
      break;
    case MouseButton::right:
      e.type = down ? MouseType::rightDown : MouseType::rightUp;
      e.button = 1;
      break;
    case MouseButton::middle:
      e.type = down ? MouseType::otherDown : MouseType::otherUp;
      e.button = 2;
      break;
  }
  e.point = p;
  e.clickState = c;
  e.flags = modifiersDown_;
  lastPosted_ = LastPosted{p, now};
  poster_->post(e);
}

// --- scrolling -------------------------------------------------------------------------------

void EventSink::scrollBy(double dx, double dy, ScrollPhase phase) {
  // A new gesture must not inherit the fraction left by the previous one.
  if (phase == ScrollPhase::began || phase == ScrollPhase::momentumBegan) scrollRest_ = {};
  const double s = providers_.naturalScrolling() ? 1.0 : -1.0;
  // Whole units are posted and the fraction waits: three steps of 0.4 reach 1.2, which posts 1 and
  // keeps 0.2. Truncating toward zero lets the rest carry the sign of the motion.
  const double ax = scrollRest_.x + s * dx;
  const double ay = scrollRest_.y + s * dy;
  const double wx = std::trunc(ax);
  const double wy = std::trunc(ay);
  scrollRest_ = {ax - wx, ay - wy};
  const bool quietPhase =
      phase == ScrollPhase::none || phase == ScrollPhase::changed || phase == ScrollPhase::momentum;
  // The rest is already saved, so nothing is lost here. Phases that begin or end something are
  // posted even with zero wheels, because the boundary itself matters.
  if (quietPhase && wx == 0 && wy == 0) return;
  PostedScroll e;
  e.wheel1 = toInt32(wy);
  e.wheel2 = toInt32(wx);
  e.continuous = 1;
  switch (phase) {
    case ScrollPhase::none: break;
    case ScrollPhase::began:
      e.scrollPhase = 1;
      // openScroll_ names the phase that would close what is now open; releaseAll passes it
      // straight back to this method.
      openScroll_ = ScrollPhase::ended;
      break;
    case ScrollPhase::changed:
      e.scrollPhase = 2;
      openScroll_ = ScrollPhase::ended;
      break;
    case ScrollPhase::ended:
      e.scrollPhase = 4;
      openScroll_.reset();
      break;
    case ScrollPhase::momentumBegan:
      e.momentumPhase = 1;
      openScroll_ = ScrollPhase::momentumEnded;
      break;
    case ScrollPhase::momentum:
      e.momentumPhase = 2;
      openScroll_ = ScrollPhase::momentumEnded;
      break;
    case ScrollPhase::momentumEnded:
      e.momentumPhase = 3;
      openScroll_.reset();
      break;
  }
  e.flags = modifiersDown_;
  poster_->post(e);
}

void EventSink::scroll(double dx, double dy, ScrollPhase phase) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  if (static_cast<std::size_t>(phase) >= caseCount<ScrollPhase>) return;
  scrollBy(dx, dy, phase);
  flushUnlessBatched();
}

// --- keys ------------------------------------------------------------------------------------

void EventSink::pressKey(std::optional<std::uint16_t> code, Modifiers modifiers, std::uint64_t extraFlags) {
  // Collects the modifiers this call pressed itself. One that was already down is left out, so it
  // also stays down afterwards.
  std::vector<const ModifierKey*> pressed;
  for (const auto& k : KeyMap::modifierKeys()) {
    if (!modifiers.contains(k.member) || (modifiersDown_ & k.flag) == k.flag) continue;
    modifiersDown_ |= k.flag;
    poster_->post(PostedFlags{k.code, true, modifiersDown_});
    pressed.push_back(&k);
  }
  // Without a code the modifiers are merely tapped. extraFlags go on the key events alone and
  // never enter modifiersDown_.
  if (code) {
    const std::uint64_t f = extraFlags | modifiersDown_;
    poster_->post(PostedKey{*code, true, f});
    poster_->post(PostedKey{*code, false, f});
  }
  // Reverse order, each event carrying the flags that remain after its own modifier is gone.
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
    modifiersDown_ &= ~(*it)->flag;
    poster_->post(PostedFlags{(*it)->code, false, modifiersDown_});
  }
}

std::optional<std::uint16_t> EventSink::shortcutKey(const std::string& character) {
  {
    std::lock_guard guard(lock_);
    if (providers_.layout) {
      const std::uint64_t generation = providers_.layoutGeneration ? providers_.layoutGeneration() : 0;
      // layoutGeneration_ starts empty, so the first call reads the layout. A failed read is
      // remembered too and is not retried until the generation changes.
      if (layoutGeneration_ != generation) {
        layout_ = providers_.layout();
        layoutGeneration_ = generation;
      }
    }
    if (auto code = KeyMap::keyCode(character, layout_ ? *layout_ : KeyMap::builtInLayout())) return code;
  }
  // A character the current layout lacks may still have a key in the built-in map.
  return KeyMap::keyCode(character, KeyMap::builtInLayout());
}

void EventSink::typeText(const std::string& text) {
  std::string pending;
  // Has to run before each Return or Tab press, or the text collected so far would arrive after
  // that key.
  const auto flush = [&] {
    for (const std::string& piece : pieces(pending, 20)) {
      poster_->post(PostedText{true, piece});
      poster_->post(PostedText{false, piece});
    }
    pending.clear();
  };
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string c = firstGrapheme(rest);
    // An empty cluster would not shorten rest, and the loop would never end.
    if (c.empty()) break;
    rest.remove_prefix(c.size());
    if (c == "\n" || c == "\r" || c == "\r\n") {
      flush();
      pressKey(36, {}, 0);
    } else if (c == "\t") {
      flush();
      pressKey(48, {}, 0);
    } else {
      pending += c;
    }
  }
  flush();
}

void EventSink::hidKey(std::uint16_t usage, bool down) {
  const auto& byUsage = KeyMap::keyCodeByHidUsage();
  const auto it = byUsage.find(usage);
  if (it == byUsage.end() || usage == 57) return;
  const std::uint16_t code = it->second;
  if (const auto member = KeyMap::modifier(usage)) {
    const ModifierKey& k = modifierKey(*member);
    // State is kept per flag, not per physical key, and a change to the state already recorded
    // posts nothing. The posted code still comes from the usage, so left and right keys stay
    // distinct.
    const bool isDown = (modifiersDown_ & k.flag) == k.flag;
    if (down == isDown) return;
    if (down) modifiersDown_ |= k.flag;
    else modifiersDown_ &= ~k.flag;
    poster_->post(PostedFlags{code, down, modifiersDown_});
    return;
  }
  // A repeated press posts again though the set holds the code once; a release with no recorded
  // press is dropped.
  if (down) {
    keysHeld_.insert(code);
  } else if (keysHeld_.erase(code) == 0) {
    return;
  }
  poster_->post(PostedKey{code, down, modifiersDown_});
}

void EventSink::postMediaKey(MediaKey key) {
  std::int64_t type = 0;
  switch (key) {
    case MediaKey::playPause: type = 16; break;
    case MediaKey::next: type = 17; break;
    case MediaKey::previous: type = 18; break;
    case MediaKey::brightnessUp: type = 2; break;
    case MediaKey::brightnessDown: type = 3; break;
    case MediaKey::mute: type = 7; break;
    default: return;
  }
  for (const std::int64_t state : {0xA, 0xB}) {
    PostedSystem e;
    e.subtype = 8;
    e.modifierFlags = static_cast<std::uint64_t>(state * 256);
    // Packs the key above bit 16 and the state above bit 8: mute, type 7, gives 0x70A00 and then
    // 0x70B00.
    e.data1 = type * 65536 + state * 256;
    e.data2 = -1;
    poster_->post(e);
  }
}

void EventSink::performGesture(Gesture g) {
  // Checked before the value is used as an index into the gesture table.
  if (static_cast<std::size_t>(g) >= caseCount<Gesture>) return;
  const GestureKey& entry = gestures_[g];
  if (std::holds_alternative<GestureKey::NoKey>(entry.key)) {
    pressKey(std::nullopt, entry.modifiers, entry.extraFlags);
  } else if (const auto* code = std::get_if<std::uint16_t>(&entry.key)) {
    pressKey(*code, entry.modifiers, entry.extraFlags);
  } else if (auto found = shortcutKey(std::get<std::string>(entry.key))) {
    pressKey(*found, entry.modifiers, entry.extraFlags);
  }
}

// --- the sink's operations -------------------------------------------------------------------

void EventSink::apply(const InputEvent& event) {
  // A return inside the visitor leaves just the lambda, so a dropped event still reaches the flush
  // at the end.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ButtonEvent>) {
          if (static_cast<std::size_t>(e.button) >= caseCount<MouseButton>) return;
          // A second press without a release would otherwise overwrite the count kept for drags
          // and the release.
          if (e.down && held_.contains(e.button)) return;
          pressOrRelease(e.button, e.down);
        } else if constexpr (std::is_same_v<T, ClickEvent>) {
          if (static_cast<std::size_t>(e.button) >= caseCount<MouseButton>) return;
          const int n = std::clamp<int>(e.count, 1, 3);
          for (int i = 0; i < n; ++i) {
            pressOrRelease(e.button, true);
            pressOrRelease(e.button, false);
          }
        } else if constexpr (std::is_same_v<T, KeyEvent>) {
          if (static_cast<std::size_t>(e.key) >= caseCount<SpecialKey>) return;
          const auto k = KeyMap::specialKeyCode(e.key);
          pressKey(k.code, e.modifiers, k.extraFlags);
        } else if constexpr (std::is_same_v<T, ShortcutEvent>) {
          if (auto code = shortcutKey(validUTF8(e.character))) pressKey(*code, e.modifiers, 0);
        } else if constexpr (std::is_same_v<T, TextEvent>) {
          // Repaired before it is cut: one bad byte becomes a three-byte U+FFFD, so cutting first
          // could leave the result over the limit.
          typeText(utf8Prefix(validUTF8(e.text), maxTextBytes));
        } else if constexpr (std::is_same_v<T, MediaEvent>) {
          postMediaKey(e.key);
        } else if constexpr (std::is_same_v<T, GestureEvent>) {
          performGesture(e.gesture);
        } else if constexpr (std::is_same_v<T, ScrollPhaseEvent>) {
          scrollBy(0, 0, e.began ? ScrollPhase::began : ScrollPhase::ended);
        } else if constexpr (std::is_same_v<T, PointerAtEvent>) {
          pointerAt(e.x, e.y);
        } else if constexpr (std::is_same_v<T, HidKeyEvent>) {
          hidKey(e.usage, e.down);
        }
      },
      event);
  flushUnlessBatched();
}

void EventSink::releaseAll() {
  // Buttons, keys and the scroll go first, while modifiersDown_ is intact, so their closing events
  // carry the modifiers they were held with. Modifiers follow in reverse table order.
  for (MouseButton b : allMouseButtons)
    if (held_.contains(b)) pressOrRelease(b, false);
  for (std::uint16_t code : keysHeld_) poster_->post(PostedKey{code, false, modifiersDown_});
  keysHeld_.clear();
  if (openScroll_) scrollBy(0, 0, *openScroll_);
  const auto keys = KeyMap::modifierKeys();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if ((modifiersDown_ & it->flag) != it->flag) continue;
    modifiersDown_ &= ~it->flag;
    poster_->post(PostedFlags{it->code, false, modifiersDown_});
  }
  scrollRest_ = {};
  poster_->releaseEverything();
  flushUnlessBatched();
}

void EventSink::beginBatch() { ++batch_; }

void EventSink::endBatch() {
  // An end without a begin is ignored; counting below zero would keep flushUnlessBatched from
  // flushing.
  if (batch_ == 0) return;
  if (--batch_ == 0) poster_->flush();
}

void EventSink::flushUnlessBatched() {
  if (batch_ == 0) poster_->flush();
}

void EventSink::setClipboard(const std::string& text) {
  providers_.pasteboardSet(utf8Prefix(validUTF8(text), maxClipboardBytes));
}

std::optional<std::string> EventSink::clipboardText() {
  std::optional<std::string> bytes = providers_.pasteboardGet();
  if (!bytes) return std::nullopt;
  // The cut tail has to go before decoding, or it would show up as U+FFFD at the end of the text.
  bytes->resize(withoutIncompleteTail(*bytes));
  return decodeUTF8(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

void EventSink::setDisplay(std::uint32_t id) {
  std::lock_guard guard(lock_);
  shown_ = id;
}

}  // namespace qx
