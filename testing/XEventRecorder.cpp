#include "testing/XEventRecorder.hpp"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/input/XConnection.hpp"
#include "platform/keyboard/XkbHeaders.hpp"

namespace qx::testing {

struct XEventRecorder::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_window_t window = 0;
  bool stale = false;  // a keymap change came: rebuild before the next key event
  std::uint8_t xkbEvent = 0;
  std::int32_t device = -1;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  ~Impl() {
    if (state != nullptr) xkb_state_unref(state);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (context != nullptr) xkb_context_unref(context);
    if (c != nullptr) xcb_disconnect(c);
  }

  // As toolkits do: the keymap is fetched again after every change notification.
  void rebuild() {
    xkb_keymap* km = xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (km == nullptr) return;
    xkb_state* st = xkb_x11_state_new_from_device(km, c, device);
    if (st == nullptr) {
      xkb_keymap_unref(km);
      return;
    }
    if (state != nullptr) xkb_state_unref(state);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    keymap = km;
    state = st;
  }
};

XEventRecorder::XEventRecorder(const std::string& display, std::chrono::milliseconds mapWait)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  int screenNumber = 0;
  m.c = xconn::connect(display, &screenNumber);
  if (xcb_connection_has_error(m.c) != 0) throw std::runtime_error("XEventRecorder: cannot connect to " + display);
  const xcb_screen_t* screen = nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m.c));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it))
    if (i == screenNumber) screen = it.data;
  if (screen == nullptr) throw std::runtime_error("XEventRecorder: no screen");
  m.root = screen->root;
  std::uint16_t major = 0, minor = 0;
  std::uint8_t baseError = 0;
  if (xkb_x11_setup_xkb_extension(m.c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &m.xkbEvent, &baseError) == 0)
    throw std::runtime_error("XEventRecorder: no XKB");
  m.device = xkb_x11_get_core_keyboard_device_id(m.c);
  m.context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  m.rebuild();
  if (m.state == nullptr) throw std::runtime_error("XEventRecorder: no keymap");
  const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  const std::uint16_t parts = 0xFF;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  xcb_xkb_select_events_aux(m.c, static_cast<xcb_xkb_device_spec_t>(m.device), events, 0, 0, parts, parts, &details);

  m.window = xcb_generate_id(m.c);
  const std::uint32_t values[] = {
      1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
             XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(m.c, XCB_COPY_FROM_PARENT, m.window, m.root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(m.c, m.window);
  xcb_flush(m.c);
  const auto deadline = std::chrono::steady_clock::now() + mapWait;
  bool mapped = false;
  while (!mapped) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(m.c)) {
      if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) mapped = true;
      std::free(e);
    }
    if (mapped) break;
    if (std::chrono::steady_clock::now() >= deadline || xcb_connection_has_error(m.c) != 0)
      throw std::runtime_error("XEventRecorder: the window was not mapped in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  xcb_set_input_focus(m.c, XCB_INPUT_FOCUS_POINTER_ROOT, m.window, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(m.c, xcb_get_input_focus(m.c), nullptr));
}

XEventRecorder::~XEventRecorder() = default;

void XEventRecorder::drain() {
  Impl& m = *impl_;
  std::free(xcb_get_input_focus_reply(m.c, xcb_get_input_focus(m.c), nullptr));
  while (xcb_generic_event_t* e = xcb_poll_for_queued_event(m.c)) {
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == m.xkbEvent || type == XCB_MAPPING_NOTIFY) {
      m.stale = true;
    } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      if (m.stale) {
        m.rebuild();
        m.stale = false;
      }
      const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e);
      Event ev{type == XCB_KEY_PRESS ? Kind::keyPress : Kind::keyRelease, k->detail, k->state, k->root_x, k->root_y,
               0, {}};
      // The event's own state decides the level, as a client reading it would.
      xkb_state_update_mask(m.state, k->state & 0xFF, 0, 0, 0, 0, (k->state >> 13) & 3);
      ev.keysym = xkb_state_key_get_one_sym(m.state, k->detail);
      if (type == XCB_KEY_PRESS) {
        char buf[64];
        const int n = xkb_state_key_get_utf8(m.state, k->detail, buf, sizeof buf);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) ev.text.assign(buf, static_cast<std::size_t>(n));
      }
      events_.push_back(std::move(ev));
    } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
      const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(e);
      events_.push_back({type == XCB_BUTTON_PRESS ? Kind::buttonPress : Kind::buttonRelease, b->detail, b->state,
                         b->root_x, b->root_y, 0, {}});
    } else if (type == XCB_MOTION_NOTIFY) {
      const auto* mo = reinterpret_cast<const xcb_motion_notify_event_t*>(e);
      events_.push_back({Kind::motion, 0, mo->state, mo->root_x, mo->root_y, 0, {}});
    }
    std::free(e);
  }
}

std::string XEventRecorder::typedText() const {
  std::string text;
  for (const Event& e : events_)
    if (e.kind == Kind::keyPress) text += e.text;
  return text;
}

std::vector<std::uint8_t> XEventRecorder::keysDown() {
  std::vector<std::uint8_t> down;
  xcb_query_keymap_reply_t* r = xcb_query_keymap_reply(impl_->c, xcb_query_keymap(impl_->c), nullptr);
  if (r == nullptr) return down;
  for (int code = 0; code < 256; ++code)
    if (r->keys[code / 8] & (1 << (code % 8))) down.push_back(static_cast<std::uint8_t>(code));
  std::free(r);
  return down;
}

std::vector<std::uint8_t> XEventRecorder::buttonsDown() {
  std::vector<std::uint8_t> down;
  xcb_query_pointer_reply_t* r =
      xcb_query_pointer_reply(impl_->c, xcb_query_pointer(impl_->c, impl_->root), nullptr);
  if (r == nullptr) return down;
  for (int b = 1; b <= 5; ++b)
    if (r->mask & (XCB_BUTTON_MASK_1 << (b - 1))) down.push_back(static_cast<std::uint8_t>(b));
  std::free(r);
  return down;
}

std::pair<int, int> XEventRecorder::pointer() {
  xcb_query_pointer_reply_t* r =
      xcb_query_pointer_reply(impl_->c, xcb_query_pointer(impl_->c, impl_->root), nullptr);
  if (r == nullptr) return {-1, -1};
  const std::pair<int, int> p{r->root_x, r->root_y};
  std::free(r);
  return p;
}

std::vector<std::uint32_t> XEventRecorder::keysymsOf(std::uint8_t keycode) {
  std::vector<std::uint32_t> syms;
  xcb_get_keyboard_mapping_reply_t* r =
      xcb_get_keyboard_mapping_reply(impl_->c, xcb_get_keyboard_mapping(impl_->c, keycode, 1), nullptr);
  if (r == nullptr) return syms;
  const xcb_keysym_t* k = xcb_get_keyboard_mapping_keysyms(r);
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(r); ++i) syms.push_back(k[i]);
  std::free(r);
  return syms;
}

bool XEventRecorder::capsLocked() {
  xcb_xkb_get_state_reply_t* s = xcb_xkb_get_state_reply(
      impl_->c, xcb_xkb_get_state(impl_->c, static_cast<xcb_xkb_device_spec_t>(impl_->device)), nullptr);
  if (s == nullptr) return false;
  const bool locked = (s->lockedMods & XCB_MOD_MASK_LOCK) != 0;
  std::free(s);
  return locked;
}

}  // namespace qx::testing
