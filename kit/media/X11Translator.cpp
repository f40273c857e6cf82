#include "kit/media/X11Translator.hpp"

#include <algorithm>
#include <cmath>

#include "kit/media/KeyMap.hpp"
#include "kit/protocol/Text.hpp"

namespace qx {
namespace {

// The modifier flag a modifier key's virtual code stands for; 0 for other keys and for fn,
// which has no X key.
std::uint64_t modifierFlagOf(std::uint16_t code) {
  switch (code) {
    case 54: case 55: return EventFlags::command;
    case 56: case 60: return EventFlags::shift;
    case 58: case 61: return EventFlags::option;
    case 59: case 62: return EventFlags::control;
    default: return 0;
  }
}

// The modifier a held X keycode belongs to (left- and right-hand keys alike); 0 for others.
std::uint64_t modifierFlagOfKeycode(std::uint8_t keycode) {
  for (std::uint16_t code : {54, 55, 56, 60, 58, 61, 59, 62})
    if (KeyMap::xKeycode(code) == keycode) return modifierFlagOf(code);
  return 0;
}

std::int16_t clampTo(double v, int size) {
  const double r = std::round(v);
  if (r < 0) return 0;
  if (r > size - 1) return static_cast<std::int16_t>(size - 1);
  return static_cast<std::int16_t>(r);
}

std::optional<std::uint8_t> xButton(std::uint8_t button) {
  switch (button) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    default: return std::nullopt;
  }
}

}  // namespace

X11Translator::X11Translator(int rootWidth, int rootHeight, bool keyCodesUsable)
    : width_(std::clamp(rootWidth, 1, 32767)), height_(std::clamp(rootHeight, 1, 32767)),
      keyCodesUsable_(keyCodesUsable) {}

void X11Translator::setRoot(int width, int height) {
  width_ = std::clamp(width, 1, 32767);
  height_ = std::clamp(height, 1, 32767);
}

std::uint32_t X11Translator::mediaKeysym(std::int64_t keyType) {
  switch (keyType) {
    case 16: return 0x1008FF14;  // XF86AudioPlay
    case 17: return 0x1008FF17;  // XF86AudioNext
    case 18: return 0x1008FF16;  // XF86AudioPrev
    case 7: return 0x1008FF12;   // XF86AudioMute
    case 2: return 0x1008FF02;   // XF86MonBrightnessUp
    case 3: return 0x1008FF03;   // XF86MonBrightnessDown
    default: return 0;
  }
}

std::optional<std::uint8_t> X11Translator::keycodeOf(std::uint16_t code) {
  const auto x = keyCodesUsable_ ? KeyMap::xKeycode(code) : std::nullopt;
  if (!x) ++unmapped_;
  return x;
}

void X11Translator::press(std::uint8_t keycode, bool repeatIfHeld, std::vector<XAction>& out) {
  if (std::find(heldKeys_.begin(), heldKeys_.end(), keycode) != heldKeys_.end()) {
    if (repeatIfHeld) out.push_back(XKey{keycode, true});
    return;
  }
  heldKeys_.push_back(keycode);
  out.push_back(XKey{keycode, true});
}

void X11Translator::release(std::uint8_t keycode, std::vector<XAction>& out) {
  const auto it = std::find(heldKeys_.begin(), heldKeys_.end(), keycode);
  if (it == heldKeys_.end()) return;
  heldKeys_.erase(it);
  out.push_back(XKey{keycode, false});
}

void X11Translator::mouse(const PostedMouse& e, std::vector<XAction>& out) {
  if (std::isfinite(e.point.x) && std::isfinite(e.point.y)) {
    const XMotion m{clampTo(e.point.x, width_), clampTo(e.point.y, height_)};
    if (!lastMotion_ || *lastMotion_ != m) out.push_back(m);
    lastMotion_ = m;
  }
  bool down = false;
  switch (e.type) {
    case MouseType::leftDown: case MouseType::rightDown: case MouseType::otherDown: down = true; break;
    case MouseType::leftUp: case MouseType::rightUp: case MouseType::otherUp: down = false; break;
    default: return;  // motion only
  }
  const auto button = xButton(e.button);
  if (!button) return;
  const auto it = std::find(heldButtons_.begin(), heldButtons_.end(), *button);
  if (down) {
    if (it != heldButtons_.end()) return;
    heldButtons_.push_back(*button);
    out.push_back(XButton{*button, true});
  } else {
    // An up for a button X does not hold stays abstract.
    if (it == heldButtons_.end()) return;
    heldButtons_.erase(it);
    out.push_back(XButton{*button, false});
  }
}

void X11Translator::wheel(std::int64_t pixels, std::int64_t& rest, std::uint8_t positive, std::uint8_t negative,
                          std::vector<XAction>& out) {
  const std::int64_t total = rest + pixels;
  const std::int64_t clicks = total / pixelsPerClick;  // toward zero
  rest = total - clicks * pixelsPerClick;
  const std::int64_t n = std::min<std::int64_t>(clicks < 0 ? -clicks : clicks, maxClicks);
  const std::uint8_t button = clicks < 0 ? negative : positive;
  for (std::int64_t i = 0; i < n; ++i) {
    out.push_back(XButton{button, true});
    out.push_back(XButton{button, false});
  }
}

void X11Translator::flagsChanged(const PostedFlags& e, std::vector<XAction>& out) {
  const std::uint64_t own = modifierFlagOf(e.code);
  if (e.down && own != 0 && (e.flags & own) == own) {
    if (const auto x = keycodeOf(e.code)) press(*x, false, out);
  } else if (own == 0 && e.code != 63) {
    ++unmapped_;
  }
  // Whatever modifier the flags no longer carry is let go on every key that gives it, so a
  // left shift pressed and a right shift released never leave a key down.
  for (const std::uint64_t flag : {EventFlags::shift, EventFlags::control, EventFlags::option, EventFlags::command}) {
    if ((e.flags & flag) == flag) continue;
    for (std::size_t i = heldKeys_.size(); i-- > 0;) {
      if (modifierFlagOfKeycode(heldKeys_[i]) != flag) continue;
      out.push_back(XKey{heldKeys_[i], false});
      heldKeys_.erase(heldKeys_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void X11Translator::text(const PostedText& e, std::vector<XAction>& out) {
  if (!e.down) return;
  std::u32string typed;
  for (char32_t c : scalars(e.text)) {
    // Control characters as keysyms would press real keys (Escape, BackSpace).
    if (generalCategory(c) == GeneralCategory::control) continue;
    typed.push_back(c);
  }
  if (typed.empty()) return;
  std::vector<std::uint8_t> modifiers;
  for (std::uint8_t k : heldKeys_)
    if (modifierFlagOfKeycode(k) != 0) modifiers.push_back(k);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) out.push_back(XKey{*it, false});
  out.push_back(XTypeText{std::move(typed)});
  for (std::uint8_t k : modifiers) out.push_back(XKey{k, true});
}

void X11Translator::system(const PostedSystem& e, std::vector<XAction>& out) {
  if (e.subtype != 8) return;
  const std::int64_t keyType = (e.data1 >> 16) & 0xFFFF;
  const std::int64_t state = (e.data1 >> 8) & 0xFF;
  const std::uint32_t keysym = mediaKeysym(keyType);
  if (keysym == 0) return;
  const auto it = std::find(heldKeysyms_.begin(), heldKeysyms_.end(), keysym);
  if (state == 0xA && it == heldKeysyms_.end()) {
    heldKeysyms_.push_back(keysym);
    out.push_back(XKeysym{keysym, true});
  } else if (state == 0xB && it != heldKeysyms_.end()) {
    heldKeysyms_.erase(it);
    out.push_back(XKeysym{keysym, false});
  }
}

void X11Translator::translate(const PostedEvent& event, std::vector<XAction>& out) {
  if (const auto* m = std::get_if<PostedMouse>(&event)) {
    mouse(*m, out);
  } else if (const auto* s = std::get_if<PostedScroll>(&event)) {
    if (s->scrollPhase == 1 || s->momentumPhase == 1) restX_ = restY_ = 0;
    wheel(s->wheel1, restY_, 4, 5, out);
    wheel(s->wheel2, restX_, 6, 7, out);
  } else if (const auto* k = std::get_if<PostedKey>(&event)) {
    const auto x = keycodeOf(k->code);
    if (!x) return;
    if (k->down) press(*x, true, out);
    else release(*x, out);
  } else if (const auto* f = std::get_if<PostedFlags>(&event)) {
    flagsChanged(*f, out);
  } else if (const auto* t = std::get_if<PostedText>(&event)) {
    text(*t, out);
  } else if (const auto* y = std::get_if<PostedSystem>(&event)) {
    system(*y, out);
  }
}

void X11Translator::releaseEverything(std::vector<XAction>& out) {
  for (auto it = heldKeys_.rbegin(); it != heldKeys_.rend(); ++it) out.push_back(XKey{*it, false});
  heldKeys_.clear();
  for (auto it = heldButtons_.rbegin(); it != heldButtons_.rend(); ++it) out.push_back(XButton{*it, false});
  heldButtons_.clear();
  for (auto it = heldKeysyms_.rbegin(); it != heldKeysyms_.rend(); ++it) out.push_back(XKeysym{*it, false});
  heldKeysyms_.clear();
  restX_ = restY_ = 0;
  out.push_back(XUnbindSpares{});
}

}  // namespace qx
