#include "platform/keyboard/XkbKeyboard.hpp"

#include <cstdlib>
#include <cstring>
#include <bitset>
#include <utility>

#include "platform/input/XConnection.hpp"
#include "platform/keyboard/XkbHeaders.hpp"
#include "platform/keyboard/XkbKeyText.hpp"

namespace qx {

struct XkbKeyboard::Impl {
  XTestInput* input = nullptr;
  xcb_connection_t* c = nullptr;
  std::int32_t device = -1;
  std::uint8_t firstEvent = 0;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  bool dirty = true;
  bool evdev = false;
  std::uint8_t group = 0;
  std::uint64_t layoutGeneration = 0;
  std::uint64_t foreign = 0;
  std::bitset<256> own;  // keycodes our bindings use

  ~Impl() {
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (context != nullptr) xkb_context_unref(context);
  }

  bool ok() const { return c != nullptr && xcb_connection_has_error(c) == 0; }

  bool reload() {
    if (!dirty && keymap != nullptr) return true;
    if (!ok()) return false;
    xkb_keymap* fresh = xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (fresh == nullptr) return keymap != nullptr;
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    keymap = fresh;
    dirty = false;
    return true;
  }

  void foreignChange() {
    ++foreign;
    ++layoutGeneration;
    dirty = true;
    own.reset();
  }

  void handle(const xcb_generic_event_t* e) {
    if ((e->response_type & 0x7f) != firstEvent) return;
    const std::uint8_t kind = reinterpret_cast<const std::uint8_t*>(e)[1];
    if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY) {
      foreignChange();
    } else if (kind == XCB_XKB_MAP_NOTIFY) {
      const auto* m = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(e);
      // Each of our bindings is announced once per keyboard device: ours are recognised by
      // their keycodes, which nothing else binds.
      bool ours = m->nKeySyms > 0;
      for (int k = m->firstKeySym; ours && k < m->firstKeySym + m->nKeySyms; ++k) ours = k < 256 && own[k];
      if (!ours) foreignChange();
    } else if (kind == XCB_XKB_STATE_NOTIFY) {
      const auto* s = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(e);
      if (s->group != group) {
        group = s->group;
        ++layoutGeneration;
      }
    }
  }

  xkb_state* stateInGroup() {
    if (!reload()) return nullptr;
    xkb_state* state = xkb_state_new(keymap);
    if (state != nullptr) xkb_state_update_mask(state, 0, 0, 0, 0, 0, group);
    return state;
  }
};

std::uint32_t keysymForScalar(char32_t scalar) { return xkb_utf32_to_keysym(scalar); }

XkbKeyboard::XkbKeyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XkbKeyboard::~XkbKeyboard() = default;

std::unique_ptr<XkbKeyboard> XkbKeyboard::open(XTestInput& input) {
  auto impl = std::make_unique<Impl>();
  impl->input = &input;
  impl->c = xconn::connection(input);
  if (!impl->ok()) return nullptr;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint8_t baseError = 0;
  if (xkb_x11_setup_xkb_extension(impl->c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &impl->firstEvent,
                                  &baseError) == 0)
    return nullptr;
  impl->device = xkb_x11_get_core_keyboard_device_id(impl->c);
  if (impl->device < 0) return nullptr;
  impl->context = xkbtext::newContext();
  if (impl->context == nullptr || !impl->reload()) return nullptr;

  const std::uint16_t events =
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                 XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                 XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                 XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details;
  std::memset(&details, 0, sizeof details);
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = XCB_XKB_STATE_PART_GROUP_STATE;
  details.stateDetails = XCB_XKB_STATE_PART_GROUP_STATE;
  xcb_generic_error_t* error = xcb_request_check(
      impl->c, xcb_xkb_select_events_aux_checked(impl->c, static_cast<xcb_xkb_device_spec_t>(impl->device), events, 0,
                                                 0, mapParts, mapParts, &details));
  if (error != nullptr) {
    std::free(error);
    return nullptr;
  }
  xcb_xkb_get_state_reply_t* state = xcb_xkb_get_state_reply(
      impl->c, xcb_xkb_get_state(impl->c, static_cast<xcb_xkb_device_spec_t>(impl->device)), nullptr);
  if (state != nullptr) {
    impl->group = state->group;
    std::free(state);
  }
  const auto named = [&](xkb_keycode_t kc, const char* name) {
    const char* n = xkb_keymap_key_get_name(impl->keymap, kc);
    return n != nullptr && std::strcmp(n, name) == 0;
  };
  impl->evdev = named(38, "AC01") && named(36, "RTRN") && named(9, "ESC");
  Impl* raw = impl.get();
  xconn::addEventHandler(input, [raw](const xcb_generic_event_t* e) { raw->handle(e); });
  return std::unique_ptr<XkbKeyboard>(new XkbKeyboard(std::move(impl)));
}

bool XkbKeyboard::evdevNumbering() const { return impl_->evdev; }

std::string XkbKeyboard::keyText(std::uint8_t keycode) {
  impl_->input->pump();
  xkb_state* state = impl_->stateInGroup();
  if (state == nullptr) return {};
  std::string text = xkbtext::keyText(state, keycode);
  xkb_state_unref(state);
  return text;
}

std::optional<std::uint8_t> XkbKeyboard::keycodeForKeysym(std::uint32_t keysym) {
  impl_->input->pump();
  if (!impl_->reload()) return std::nullopt;
  xkb_keymap* km = impl_->keymap;
  for (xkb_keycode_t kc = xkb_keymap_min_keycode(km); kc <= xkb_keymap_max_keycode(km) && kc <= 255; ++kc) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(km, kc);
    if (layouts == 0) continue;
    const xkb_layout_index_t layout = impl_->group < layouts ? impl_->group : 0;
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(km, kc, layout, 0, &syms);
    for (int i = 0; i < n; ++i)
      if (syms[i] == keysym) return static_cast<std::uint8_t>(kc);
  }
  return std::nullopt;
}

std::uint64_t XkbKeyboard::layoutGeneration() {
  impl_->input->pump();
  return impl_->layoutGeneration;
}

std::uint64_t XkbKeyboard::foreignMapChanges() {
  impl_->input->pump();
  return impl_->foreign;
}

bool XkbKeyboard::capsLocked() {
  if (!impl_->ok()) return false;
  xcb_xkb_get_state_reply_t* s = xcb_xkb_get_state_reply(
      impl_->c, xcb_xkb_get_state(impl_->c, static_cast<xcb_xkb_device_spec_t>(impl_->device)), nullptr);
  if (s == nullptr) return false;
  const bool locked = (s->lockedMods & XCB_MOD_MASK_LOCK) != 0;
  std::free(s);
  return locked;
}

void XkbKeyboard::setCapsLocked(bool locked) {
  if (!impl_->ok()) return;
  xcb_xkb_latch_lock_state(impl_->c, static_cast<xcb_xkb_device_spec_t>(impl_->device), XCB_MOD_MASK_LOCK,
                           locked ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
}

void XkbKeyboard::expectOwnChange(std::uint8_t first, std::uint8_t count) {
  for (int k = first; k < first + count && k < 256; ++k) impl_->own.set(static_cast<std::size_t>(k));
}

}  // namespace qx
