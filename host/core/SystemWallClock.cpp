/*
 * Hands the system clock's time since the Unix epoch to Date as seconds, fractions included.
 */
#include "host/core/SystemWallClock.hpp"

#include <chrono>

namespace qx {

Date SystemWallClock::now() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return Date::fromUnix(std::chrono::duration<double>(since).count());
}

}  // namespace qx
