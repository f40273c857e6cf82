#pragma once
// A keymap compiled from xkb names (rules "evdev", model "pc105"), read without an X server.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

class XkbNamedKeymap {
 public:
  // Nothing when the names do not compile (unknown layout or variant). The environment's
  // XKB_DEFAULT_* names are never consulted.
  static std::optional<XkbNamedKeymap> compile(std::string_view layout, std::string_view variant = {});

  XkbNamedKeymap(XkbNamedKeymap&&) noexcept;
  XkbNamedKeymap& operator=(XkbNamedKeymap&&) noexcept;
  ~XkbNamedKeymap();

  // What the key types with no modifiers in the first group (see XkbKeyText.hpp).
  std::string keyText(std::uint32_t xKeycode) const;

  struct Impl;

 private:
  explicit XkbNamedKeymap(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx
