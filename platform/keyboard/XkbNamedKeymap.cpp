#include "platform/keyboard/XkbNamedKeymap.hpp"

#include <string>

#include "platform/keyboard/XkbKeyText.hpp"

namespace qx {

namespace xkbtext {

std::string keyText(xkb_state* state, xkb_keycode_t keycode) {
  char buf[64];
  const int n = xkb_state_key_get_utf8(state, keycode, buf, sizeof buf);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  switch (xkb_state_key_get_one_sym(state, keycode)) {
    case XKB_KEY_dead_grave: return "`";
    case XKB_KEY_dead_acute: return "\u00B4";
    case XKB_KEY_dead_circumflex: return "^";
    case XKB_KEY_dead_tilde: return "~";
    case XKB_KEY_dead_diaeresis: return "\u00A8";
    default: return {};
  }
}

xkb_context* newContext() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (context != nullptr) xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
  return context;
}

}  // namespace xkbtext

struct XkbNamedKeymap::Impl {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  ~Impl() {
    if (state != nullptr) xkb_state_unref(state);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (context != nullptr) xkb_context_unref(context);
  }
};

XkbNamedKeymap::XkbNamedKeymap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XkbNamedKeymap::XkbNamedKeymap(XkbNamedKeymap&&) noexcept = default;
XkbNamedKeymap& XkbNamedKeymap::operator=(XkbNamedKeymap&&) noexcept = default;
XkbNamedKeymap::~XkbNamedKeymap() = default;

std::optional<XkbNamedKeymap> XkbNamedKeymap::compile(std::string_view layout, std::string_view variant) {
  auto impl = std::make_unique<Impl>();
  impl->context = xkbtext::newContext();
  if (impl->context == nullptr) return std::nullopt;
  const std::string layoutName(layout);
  const std::string variantName(variant);
  const xkb_rule_names names{"evdev", "pc105", layoutName.c_str(), variant.empty() ? nullptr : variantName.c_str(),
                             nullptr};
  impl->keymap = xkb_keymap_new_from_names(impl->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (impl->keymap == nullptr) return std::nullopt;
  // xkbcommon falls back to a default for an unknown layout name; only take what was asked for.
  if (xkb_keymap_num_layouts(impl->keymap) == 0) return std::nullopt;
  impl->state = xkb_state_new(impl->keymap);
  if (impl->state == nullptr) return std::nullopt;
  return XkbNamedKeymap(std::move(impl));
}

std::string XkbNamedKeymap::keyText(std::uint32_t xKeycode) const { return xkbtext::keyText(impl_->state, xKeycode); }

}  // namespace qx
