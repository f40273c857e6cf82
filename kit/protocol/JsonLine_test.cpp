/*
 * Compares the exact text jsonLine() returns, including the "{}" it falls back to when a string is
 * not UTF-8.
 */
#include "kit/protocol/JsonLine.hpp"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(JsonLine, CompactSortedUnescapedSlashes) {
  struct Case {
    nlohmann::json value;
    std::string line;
  };
  // The members are listed out of alphabetical order, so a match also proves the sorting.
  const Case cases[] = {
      {{{"t", "button"}, {"down", true}, {"button", "left"}},
       R"({"button":"left","down":true,"t":"button"})"},
      {{{"t", "text"}, {"text", "a/b\\c"}}, R"({"t":"text","text":"a/b\\c"})"},
      {{{"t", "key"}, {"mods", {"shift", "command"}}, {"key", "pageUp"}},
       R"({"key":"pageUp","mods":["shift","command"],"t":"key"})"},
      {{{"t", "move"}, {"dx", 0.5}, {"dy", -3}}, R"({"dx":0.5,"dy":-3,"t":"move"})"},
      {{{"text", "line\nquote\"tab\t"}}, R"({"text":"line\nquote\"tab\t"})"},
      {{{"text", "\u00E9\U0001F600"}}, "{\"text\":\"\u00E9\U0001F600\"}"},  // raw UTF-8
      {{{"t", "releaseAll"}}, R"({"t":"releaseAll"})"},
      {nlohmann::json::object(), "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jsonLine(c.value), c.line);
  }
}

TEST(JsonLine, TextThatIsNotUtf8GivesEmptyObject) {
  // 0xC3 opens a two-byte sequence that the string ends without completing.
  EXPECT_EQ(jsonLine({{"t", "text"}, {"text", "ok\xC3"}}), "{}");
  // 0xFF occurs nowhere in UTF-8; even one level down it replaces the whole line, not just its own
  // member.
  EXPECT_EQ(jsonLine({{"a", {{"b", "\xFF"}}}}), "{}");
}

}  // namespace
}  // namespace qx
