/*
 * Tests a monthly byte counter from three sides: counting against an allowance, stopping at the
 * 64-bit limit, and the stored JSON form. The tests pass in their own time points, so no result
 * depends on the real clock. The first test is one running sequence in which add changes the
 * object, so its expectations hold only in the order written.
 */
#include "kit/outside/FairUse.hpp"

#include <chrono>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace qx {
namespace {
using namespace std::chrono;

// Noon by default, so a date given alone stays clear of a month's edge.
FairUse::TimePoint utc(int y, unsigned m, unsigned d, int hour = 12, int minute = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute};
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(FairUse, CountsPerUtcMonthAgainstTheAllowance) {
  FairUse use("2025-03", 1'999'999'999);
  const auto march = utc(2025, 3, 15);
  const auto april = utc(2025, 4, 2);
  EXPECT_TRUE(use.allows(march));
  // 1'999'999'999 was still allowed; one byte more makes 2'000'000'000, and from that total on the
  // month is used up.
  EXPECT_EQ(use.add(1, march), 2'000'000'000);
  EXPECT_FALSE(use.allows(march));
  // Only a question: asking about April must not move the counter, as the next add for March still
  // finds the full total.
  EXPECT_TRUE(use.allows(april));
  // A negative count is ignored, so it cannot win back allowance.
  EXPECT_EQ(use.add(-5, march), 2'000'000'000);
  EXPECT_EQ(use.add(10, april), 10);
  EXPECT_EQ(use.month, "2025-04");
  EXPECT_EQ(use.add(-5, april), 10);
  // An earlier month after a clock change is a new month too.
  EXPECT_TRUE(use.allows(march));
  // Even adding zero switches the month: April's 10 is dropped and March restarts at 0, not at its
  // former total.
  EXPECT_EQ(use.add(0, march), 0);
  EXPECT_EQ(use.month, "2025-03");

  // 31 March 23:30 at UTC-2 is 1 April 01:30 UTC.
  EXPECT_EQ(FairUse::monthOf(utc(2025, 4, 1, 1, 30)), "2025-04");
  EXPECT_EQ(FairUse::monthOf(utc(2025, 3, 31, 23, 59)), "2025-03");
  EXPECT_EQ(FairUse(utc(1999, 12, 31)).month, "1999-12");
  EXPECT_EQ(FairUse(utc(1999, 12, 31)).bytes, 0);
}

TEST(FairUse, AddSaturatesInsteadOfOverflowing) {
  const auto now = utc(2025, 3, 1);
  FairUse use("2025-03", std::numeric_limits<std::int64_t>::max() - 2);
  // max - 2 + 10 would pass the limit by 8, so the total stays at max.
  EXPECT_EQ(use.add(10, now), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(use.add(std::numeric_limits<std::int64_t>::max(), now), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(use.allows(now));
}

TEST(FairUse, StoredFormIsCompactSortedJson) {
  const FairUse use("2025-03", 1234);
  EXPECT_EQ(use.encoded(), text(R"({"bytes":1234,"month":"2025-03"})"));
  EXPECT_EQ(FairUse::decode(use.encoded()), use);
  // Key order is free on input, and neither the month's text nor the sign of bytes is checked.
  // Rejected are wrong types, fractions, 9223372036854775808 (one past the 64-bit maximum), a
  // missing key, trailing text and empty input.
  struct Case {
    const char* json;
    std::optional<FairUse> expected;
  } cases[] = {
      {R"({"month":"2025-03","bytes":5})", FairUse("2025-03", 5)},
      {R"({"bytes":9223372036854775807,"month":"x"})", FairUse("x", std::numeric_limits<std::int64_t>::max())},
      {R"({"bytes":-3,"month":"2025-03"})", FairUse("2025-03", -3)},
      {R"({"bytes":"5","month":"2025-03"})", std::nullopt},
      {R"({"bytes":5.5,"month":"2025-03"})", std::nullopt},
      {R"({"bytes":9223372036854775808,"month":"2025-03"})", std::nullopt},
      {R"({"bytes":5,"month":3})", std::nullopt},
      {R"({"bytes":5})", std::nullopt},
      {R"({"month":"2025-03"})", std::nullopt},
      {R"([5,"2025-03"])", std::nullopt},
      {R"({"bytes":5,"month":"2025-03"} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FairUse::decode(text(c.json)), c.expected) << c.json;
}

}  // namespace
}  // namespace qx
