#pragma once
// The pairing code's countdown: whole seconds left, truncated toward zero, never negative.
#include <optional>
#include <string>

#include "kit/security/Json.hpp"

namespace qx {

class Countdown {
 public:
  struct Parts {
    long long minutes = 0;  // unpadded, not wrapped into hours
    std::string seconds;    // two digits
    friend bool operator==(const Parts&, const Parts&) = default;
  };
  // No expiry counts as expiring at the reference.
  static Parts parts(std::optional<Date> expires, Date reference);
  static constexpr const char* key = "Code valid for %lld:%@";
};

}  // namespace qx
