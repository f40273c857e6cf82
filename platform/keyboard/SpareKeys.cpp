#include "platform/keyboard/SpareKeys.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/input/XConnection.hpp"
#include "platform/keyboard/XkbHeaders.hpp"

namespace qx {

SpareKeys::SpareKeys(XTestInput& input, XkbKeyboard& keyboard, std::vector<std::uint8_t> excluded, Clock now,
                     Sleep sleep)
    : input_(input), keyboard_(keyboard), excluded_(std::move(excluded)), now_(std::move(now)), sleep_(std::move(sleep)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
  if (!sleep_) sleep_ = [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); };
  excluded_.push_back(8);
}

SpareKeys::~SpareKeys() {
  unbindAll();
  input_.flush();
}

namespace {

xcb_get_keyboard_mapping_reply_t* wholeMapping(xcb_connection_t* c) {
  if (c == nullptr || xcb_connection_has_error(c) != 0) return nullptr;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  return xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
}

}  // namespace

bool SpareKeys::stillOurs() {
  xcb_connection_t* c = xconn::connection(input_);
  xcb_get_keyboard_mapping_reply_t* r = wholeMapping(c);
  if (r == nullptr) return false;
  const int first = xcb_get_setup(c)->min_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
  const int per = r->keysyms_per_keycode;
  const int total = xcb_get_keyboard_mapping_keysyms_length(r);
  bool same = per >= 2;
  for (const Slot& s : slots_) {
    const int at = (s.code - first) * per;
    if (!same || at < 0 || at + per > total) {
      same = false;
      break;
    }
    if (s.keysym != 0) {
      same = syms[at] == s.keysym && syms[at + 1] == s.keysym;
    } else {
      for (int k = 0; k < per; ++k) same = same && syms[at + k] == 0;
    }
  }
  std::free(r);
  return same;
}

void SpareKeys::ensurePool() {
  const std::uint64_t foreign = keyboard_.foreignMapChanges();
  if (built_ && foreign == foreignSeen_) return;
  // A keyboard change can be a device switch that kept our bindings, or a new keymap
  // (setxkbmap) that dropped them and may leave other keycodes empty: then start again.
  if (built_ && stillOurs()) {
    foreignSeen_ = foreign;
    return;
  }
  built_ = true;
  foreignSeen_ = foreign;
  slots_.clear();
  xcb_connection_t* c = xconn::connection(input_);
  xcb_get_keyboard_mapping_reply_t* r = wholeMapping(c);
  if (r == nullptr) return;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const std::uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  perKeycode_ = std::max<std::uint8_t>(r->keysyms_per_keycode, 2);
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
  const int per = r->keysyms_per_keycode;
  const int total = xcb_get_keyboard_mapping_keysyms_length(r);
  for (int i = 0; i < count && slots_.size() < maxPool; ++i) {
    const int code = first + i;
    if (std::find(excluded_.begin(), excluded_.end(), code) != excluded_.end()) continue;
    bool empty = true;
    for (int k = 0; k < per && i * per + k < total; ++k) empty = empty && syms[i * per + k] == 0;
    if (empty) slots_.push_back(Slot{static_cast<std::uint8_t>(code)});
  }
  std::free(r);
}

std::vector<std::uint8_t> SpareKeys::pool() {
  ensurePool();
  std::vector<std::uint8_t> codes;
  for (const Slot& s : slots_) codes.push_back(s.code);
  return codes;
}

SpareKeys::Slot* SpareKeys::slotFor(std::uint32_t keysym) {
  for (Slot& s : slots_)
    if (s.keysym == keysym) return &s;
  return nullptr;
}

SpareKeys::Slot* SpareKeys::victim(const std::vector<Slot*>& taken, std::chrono::steady_clock::time_point now) {
  Slot* best = nullptr;
  for (Slot& s : slots_) {
    if (std::find(taken.begin(), taken.end(), &s) != taken.end()) continue;
    if (s.keysym != 0 && now - s.lastPress < rebindGuard) continue;
    if (best == nullptr || (s.keysym == 0) > (best->keysym == 0) ||
        ((s.keysym == 0) == (best->keysym == 0) && s.lastUse < best->lastUse))
      best = &s;
  }
  return best;
}

void SpareKeys::waitForGuard() {
  const auto now = now_();
  auto oldest = now;
  for (const Slot& s : slots_) oldest = std::min(oldest, s.lastPress);
  auto wait = oldest + rebindGuard - now;
  if (wait > rebindGuard) wait = rebindGuard;
  if (wait <= std::chrono::steady_clock::duration::zero()) wait = std::chrono::milliseconds(1);
  input_.flush();
  sleep_(wait);
}

void SpareKeys::writeBindings(std::vector<Slot*> slots) {
  xcb_connection_t* c = xconn::connection(input_);
  std::sort(slots.begin(), slots.end(), [](const Slot* a, const Slot* b) { return a->code < b->code; });
  // One request per run of adjacent keycodes.
  for (std::size_t i = 0; i < slots.size();) {
    std::size_t j = i + 1;
    while (j < slots.size() && slots[j]->code == slots[j - 1]->code + 1) ++j;
    const auto count = static_cast<std::uint8_t>(j - i);
    std::vector<xcb_keysym_t> syms(static_cast<std::size_t>(count) * perKeycode_, 0);
    for (std::size_t k = i; k < j; ++k) {
      // The same keysym at the first two levels: whatever shift state, the key gives it.
      syms[(k - i) * perKeycode_] = slots[k]->keysym;
      syms[(k - i) * perKeycode_ + 1] = slots[k]->keysym;
    }
    keyboard_.expectOwnChange(slots[i]->code, count);
    xcb_change_keyboard_mapping(c, count, slots[i]->code, perKeycode_, syms.data());
    i = j;
  }
}

bool SpareKeys::type(const std::vector<std::uint32_t>& keysyms) {
  ensurePool();
  if (slots_.empty()) return false;
  std::size_t i = 0;
  while (i < keysyms.size()) {
    const auto now = now_();
    std::vector<Slot*> batch;   // the slot for each keysym from i on, as far as they go
    std::vector<Slot*> rebind;  // the slots of the batch that need a new binding
    std::size_t j = i;
    for (; j < keysyms.size(); ++j) {
      if (Slot* s = slotFor(keysyms[j])) {
        batch.push_back(s);
        continue;
      }
      bool pending = false;
      for (Slot* r : rebind)
        if (r->keysym == keysyms[j]) {
          batch.push_back(r);
          pending = true;
          break;
        }
      if (pending) continue;
      Slot* v = victim(batch, now);
      if (v == nullptr) break;
      v->keysym = keysyms[j];
      rebind.push_back(v);
      batch.push_back(v);
    }
    if (j == i) {
      waitForGuard();
      continue;
    }
    if (!rebind.empty()) writeBindings(rebind);
    for (std::size_t k = i; k < j; ++k) {
      Slot* s = batch[k - i];
      input_.key(s->code, true);
      input_.key(s->code, false);
      s->lastPress = now_();
      s->lastUse = ++useCounter_;
    }
    i = j;
  }
  return true;
}

std::optional<std::uint8_t> SpareKeys::bind(std::uint32_t keysym) {
  ensurePool();
  if (slots_.empty()) return std::nullopt;
  for (;;) {
    if (Slot* s = slotFor(keysym)) {
      s->lastUse = ++useCounter_;
      s->lastPress = now_();
      return s->code;
    }
    if (Slot* v = victim({}, now_())) {
      v->keysym = keysym;
      writeBindings({v});
      v->lastUse = ++useCounter_;
      v->lastPress = now_();
      return v->code;
    }
    waitForGuard();
  }
}

void SpareKeys::unbindAll() {
  std::vector<Slot*> bound;
  bool recent = false;
  const auto now = now_();
  for (Slot& s : slots_)
    if (s.keysym != 0) {
      recent = recent || now - s.lastPress < rebindGuard;
      bound.push_back(&s);
    }
  if (bound.empty()) return;
  // Clients fetch the keymap when they read the change notification that came before a press;
  // emptying the keycodes at once would give them NoSymbol for it. Once the server has handled
  // the presses, they get the guard's time to read them.
  if (recent) {
    input_.flush();
    input_.sync();
    sleep_(rebindGuard);
  }
  for (Slot* s : bound) s->keysym = 0;
  writeBindings(bound);
}

}  // namespace qx
