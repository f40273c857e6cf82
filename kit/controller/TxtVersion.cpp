#include "kit/controller/TxtVersion.hpp"

#include <limits>

namespace qx {

std::optional<std::int64_t> parseTxtVersion(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the minimum fits.
  std::int64_t value = 0;
  constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (low + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == low) return std::nullopt;
    return -value;
  }
  return value;
}

}  // namespace qx
