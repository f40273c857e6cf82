/*
 * Formats a date by having ICU turn a skeleton into the locale's own pattern, then applying it in
 * the given time zone; timeOfDay and dayMonth only choose the skeleton.
 */
#include "host/core/views/DateTexts.hpp"

#include <cmath>
#include <memory>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace qx {

std::string DateTexts::format(Date date, std::string_view skeleton, std::string_view locale, std::string_view timeZone) {
  const double unix = date.unixSeconds();
  // Infinite and NaN dates have no calendar form, so they give an empty text.
  if (!std::isfinite(unix)) return {};
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc(std::string(locale).c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> gen(icu::DateTimePatternGenerator::createInstance(loc, status));
  if (U_FAILURE(status) || !gen) return {};
  const icu::UnicodeString pattern = gen->getBestPattern(icu::UnicodeString::fromUTF8(std::string(skeleton)), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat formatter(pattern, loc, status);
  if (U_FAILURE(status)) return {};
  // The formatter takes ownership of the zone. An ID that ICU does not know gives its unknown
  // zone, which behaves like GMT.
  formatter.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(std::string(timeZone))));
  icu::UnicodeString out;
  // UDate counts milliseconds, so 1.5 seconds becomes 1500.
  formatter.format(static_cast<UDate>(unix * 1000.0), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::string DateTexts::timeOfDay(Date date, std::string_view locale, std::string_view timeZone) {
  return format(date, "jmm", locale, timeZone);
}

std::string DateTexts::dayMonth(Date date, std::string_view locale, std::string_view timeZone) {
  return format(date, "dMMM", locale, timeZone);
}

}  // namespace qx
