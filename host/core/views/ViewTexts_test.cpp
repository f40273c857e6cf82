// The small text rules of the views: countdown, device symbols, the code's forms and dates.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/core/views/CodeTextFormat.hpp"
#include "host/core/views/Countdown.hpp"
#include "host/core/views/DateTexts.hpp"
#include "host/core/views/DeviceSymbol.hpp"
#include "host/core/views/TextBreaks.hpp"

namespace qx {
namespace {

// Checks the views' text helpers with fixed inputs and exact results. The tests share no state.
// Countdown and device symbols run through tables of cases, while code forms and dates are checked
// one call at a time. Reference date, locale and time zone are passed in, so the results do not
// follow the machine's clock or settings.
TEST(Countdown, TruncatesTowardZeroAndNeverGoesNegative) {
  const Date ref{1000};
  struct Case {
    std::optional<double> left;
    long long minutes;
    const char* seconds;
  };
  // 299.7 s is 4 min and 59.7 s, cut to "59"; rounding would show "00" beside the 4. Infinity
  // gives a finite cap: 153333333333333 * 60 + 20 = 9200000000000000 s.
  const Case cases[] = {
      {299.7, 4, "59"}, {61, 1, "01"}, {60, 1, "00"}, {59.99, 0, "59"}, {1, 0, "01"}, {0.4, 0, "00"}, {0.99, 0, "00"},
      {-5, 0, "00"},    {6000, 100, "00"}, {std::numeric_limits<double>::quiet_NaN(), 0, "00"}, {std::nullopt, 0, "00"},
      {std::numeric_limits<double>::infinity(), 153333333333333, "20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left ? *c.left : -1);
    const auto expires = c.left ? std::optional<Date>(Date{ref.sinceReferenceDate + *c.left}) : std::nullopt;
    const auto parts = Countdown::parts(expires, ref);
    EXPECT_EQ(parts.minutes, c.minutes);
    EXPECT_EQ(parts.seconds, c.seconds);
  }
}

TEST(DeviceSymbol, FirstWordOfTheTableWinsIgnoringCase) {
  // The order of the table decides, not the place in the name: "iPad and iPhone" gives iphone.
  // "macmini" without its blank matches nothing and gets the laptop, as the empty name does.
  const std::pair<const char*, const char*> cases[] = {
      {"Studio iPhone", "iphone"},
      {"iPad and iPhone", "iphone"},
      {"Kitchen IPAD", "ipad"},
      {"MAC MINI", "desktopcomputer"},
      {"Office iMac", "desktopcomputer"},
      {"mac studio 2", "desktopcomputer"},
      {"Mac Pro", "desktopcomputer"},
      {"Anna's MacBook Air", "laptopcomputer"},
      {"", "laptopcomputer"},
      {"macmini", "laptopcomputer"},
      {"\xC4\xB0PHONE", "laptopcomputer"},  // dotted capital I lowers to i + combining dot
  };
  for (const auto& [name, symbol] : cases) EXPECT_EQ(deviceSymbol(name), symbol) << name;
}

TEST(CodeTextFormat, DisplayAndSpokenForms) {
  EXPECT_EQ(CodeTextFormat::display("AB12-CD"), "AB12 CD");
  EXPECT_EQ(CodeTextFormat::spoken("AB12-CD"), "A B 1 2 - C D");
  EXPECT_EQ(CodeTextFormat::display(""), "");
  EXPECT_EQ(CodeTextFormat::spoken(""), "");
  EXPECT_EQ(CodeTextFormat::display("ABCD"), "ABCD");
  EXPECT_EQ(CodeTextFormat::spoken("ABCD"), "A B C D");
  // A character made of several scalars stays one word.
  EXPECT_EQ(CodeTextFormat::spoken("e\xCC\x81x"), "e\xCC\x81 x");
  // Two regional indicators join into one flag, so flag and "!" make two clusters.
  EXPECT_EQ(graphemeClusters("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!").size(), 2u);
  // A byte that is not valid UTF-8 counts as a cluster of its own.
  EXPECT_EQ(graphemeClusters("a\xFF").size(), 2u);
}

TEST(DateTexts, LocalesOrderAndMarkTimesAndDays) {
  // 2026-03-05 14:41:00 UTC
  const Date date = Date::fromUnix(1772721660);
  const std::string us = DateTexts::timeOfDay(date, "en_US", "UTC");
  // ICU puts a narrow no-break space before the day period.
  EXPECT_TRUE(us == "2:41\u202FPM" || us == "2:41 PM") << us;
  EXPECT_EQ(DateTexts::timeOfDay(date, "en_GB", "UTC"), "14:41");
  // Berlin is one hour ahead of UTC on this date, before summer time starts.
  EXPECT_EQ(DateTexts::timeOfDay(date, "en_GB", "Europe/Berlin"), "15:41");
  EXPECT_EQ(DateTexts::dayMonth(date, "en_US", "UTC"), "Mar 5");
  EXPECT_EQ(DateTexts::dayMonth(date, "en_GB", "UTC"), "5 Mar");
  EXPECT_EQ(DateTexts::dayMonth(Date{std::numeric_limits<double>::quiet_NaN()}, "en_US", "UTC"), "");
}

}  // namespace
}  // namespace qx
