/*
 * Checks the JSON helpers the stores build on from three sides: how dates are written and read
 * back, how typed member lookups answer a wrong or absent value, and how malformed or hostile text
 * is turned away. Documents go in as bytes through json::parse, and the two small helpers convert
 * between bytes and strings. A refusal is expected as an empty optional, not as an exception.
 */
#include "kit/security/Json.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace qx {
namespace {

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Json, DatesAreShortestRoundTripNumbers) {
  struct Case { double value; const char* written; };
  const Case cases[] = {
      {0, "0"},
      {5, "5"},
      {-3, "-3"},
      {1.5, "1.5"},
      {788918400.25, "788918400.25"},
      {0.1, "0.1"},
      {1e20, "1e+20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const Bytes out = json::dump(json::date(Date{c.value}));
    EXPECT_EQ(str(out), c.written);
    auto back = json::parse(out);
    ASSERT_TRUE(back.has_value());
    json::Value object = {{"d", *back}};
    auto d = json::date(object, "d");
    ASSERT_TRUE(d.has_value());
    // Compared without a tolerance: the shortest text has to give back the very same double, even
    // for 0.1, which binary cannot hold exactly.
    EXPECT_EQ(d->sinceReferenceDate, c.value);
  }
  // Any JSON number reads: integer, fraction, exponent.
  for (const char* doc : {R"({"d":12})", R"({"d":12.0})", R"({"d":1.2e1})", R"({"d":120E-1})"}) {
    auto v = json::parse(text(doc));
    ASSERT_TRUE(v.has_value()) << doc;
    EXPECT_EQ(json::date(*v, "d")->sinceReferenceDate, 12.0) << doc;
  }
  // The reference date lies 978307200 s after the Unix epoch, so a Unix time ten seconds later is
  // 10 here, and the way back adds the offset again.
  EXPECT_EQ(Date::fromUnix(978307200.0 + 10).sinceReferenceDate, 10.0);
  EXPECT_EQ(Date{10}.unixSeconds(), 978307210.0);
}

TEST(Json, MembersAreTypeChecked) {
  // "AAEC/w==" is the Base64 of 00 01 02 ff. "bad" has a line break after valid Base64, and "pad"
  // lacks its final '='.
  auto v = json::parse(text(R"({"s":"x","n":1,"b":"AAEC\/w==","z":null,"bad":"AAE=\n","pad":"AAE"})"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::string(*v, "s"), "x");
  EXPECT_FALSE(json::string(*v, "n").has_value());
  EXPECT_FALSE(json::string(*v, "missing").has_value());
  EXPECT_FALSE(json::date(*v, "s").has_value());
  EXPECT_EQ(json::bytes(*v, "b"), (Bytes{0, 1, 2, 0xff}));  // "\/" reads as "/"
  EXPECT_FALSE(json::bytes(*v, "bad").has_value());
  EXPECT_FALSE(json::bytes(*v, "pad").has_value());
  EXPECT_FALSE(json::bytes(*v, "n").has_value());
  // Optional members: missing and null are absent, a wrong type is an error.
  EXPECT_EQ(json::optionalString(*v, "missing"), std::optional<std::optional<std::string>>(std::in_place));
  // The outer optional says whether the member was acceptable, the inner one whether it had a
  // value, so null gives a filled outer and an empty inner.
  EXPECT_EQ(json::optionalString(*v, "z"), std::optional<std::optional<std::string>>(std::in_place));
  EXPECT_FALSE(json::optionalString(*v, "n").has_value());
  EXPECT_FALSE(json::optionalDate(*v, "s").has_value());
  EXPECT_EQ(json::optionalDate(*v, "n"), std::optional<std::optional<Date>>(Date{1}));
  // Not an object: every member is missing.
  EXPECT_FALSE(json::string(json::Value::array(), "s").has_value());
}

TEST(Json, HostileTextIsRefusedWithoutThrowing) {
  const std::string deep(100000, '[');
  const std::string deepObject = [] {
    std::string s;
    // 65 levels must be refused as well, so the nesting limit has to lie below that and count
    // objects, not just arrays.
    for (int i = 0; i < 65; ++i) s += "{\"a\":";
    s += "1";
    for (int i = 0; i < 65; ++i) s += "}";
    return s;
  }();
  // 1e400 exceeds the range of a double, and the last text is a string holding a byte that is not
  // UTF-8.
  const char* invalid[] = {"", "{", "{\"a\":}", "nul", "[1,]", "{\"a\":1} x", "1e400", "\"\xff\""};
  for (const char* doc : invalid) EXPECT_FALSE(json::parse(text(doc)).has_value()) << doc;
  EXPECT_FALSE(json::parse(text(deep)).has_value());
  EXPECT_FALSE(json::parse(text(deepObject)).has_value());
  // Brackets inside strings do not count as nesting.
  EXPECT_TRUE(json::parse(text("{\"a\":\"" + std::string(200, '[') + "\"}")).has_value());
  // Dumping never throws on invalid UTF-8 that got into a string.
  EXPECT_NO_THROW(json::dump(json::Value(std::string("a\xff"))));
}

}  // namespace
}  // namespace qx
