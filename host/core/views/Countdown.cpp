#include "host/core/views/Countdown.hpp"

#include <cmath>

namespace qx {

Countdown::Parts Countdown::parts(std::optional<Date> expires, Date reference) {
  const double remaining = expires ? expires->sinceReferenceDate - reference.sinceReferenceDate : 0.0;
  long long s = 0;
  // NaN and anything below one second read as zero; a huge value is capped, not overflowed.
  if (remaining >= 1) s = remaining >= 9.2e15 ? 9'200'000'000'000'000LL : static_cast<long long>(std::trunc(remaining));
  const int sec = static_cast<int>(s % 60);
  return Parts{s / 60, std::string{static_cast<char>('0' + sec / 10), static_cast<char>('0' + sec % 10)}};
}

}  // namespace qx
