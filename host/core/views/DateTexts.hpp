#pragma once
// Dates and times as the panel shows them, through ICU skeletons so that each locale orders and
// marks them its own way. The locale and time zone are passed in; nothing reads the process's.
#include <string>
#include <string_view>

#include "kit/security/Json.hpp"

namespace qx {

class DateTexts {
 public:
  // A time of day: skeleton "jmm" (for en_US "9:41 AM", for en_GB "09:41").
  static std::string timeOfDay(Date date, std::string_view locale, std::string_view timeZone);
  // Day and abbreviated month, no year: skeleton "dMMM" (en_US "Mar 5", en_GB "5 Mar").
  static std::string dayMonth(Date date, std::string_view locale, std::string_view timeZone);
  // The skeleton's pattern applied; empty when ICU cannot make one.
  static std::string format(Date date, std::string_view skeleton, std::string_view locale, std::string_view timeZone);
};

}  // namespace qx
