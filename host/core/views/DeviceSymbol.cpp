/*
 * Returns the symbol of the first table word found anywhere in the lowercased name: "My Mac mini"
 * gives desktopcomputer, while "MacBook Pro" does not contain "mac pro" and falls through to
 * laptopcomputer.
 */
#include "host/core/views/DeviceSymbol.hpp"

#include <array>
#include <string>
#include <utility>

#include "kit/protocol/Text.hpp"

namespace qx {

std::string_view deviceSymbol(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> table{{
      {"iphone", "iphone"},
      {"ipad", "ipad"},
      {"imac", "desktopcomputer"},
      {"mac mini", "desktopcomputer"},
      {"mac studio", "desktopcomputer"},
      {"mac pro", "desktopcomputer"},
  }};
  const std::string lower = lowercased(name);
  for (const auto& [word, symbol] : table)
    if (lower.find(word) != std::string::npos) return symbol;
  return "laptopcomputer";
}

}  // namespace qx
