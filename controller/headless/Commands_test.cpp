#include "controller/headless/Commands.hpp"

#include <gtest/gtest.h>

namespace qx::cli {
namespace {

TEST(ScriptLines, EachLineIsOneCommandOrOneError) {
  const struct {
    const char* line;
    std::optional<std::size_t> command;  // case index; absent for an error
  } cases[] = {
      {"text hello world", 0},  {"click 100 100", 1},   {"click 1 2 2", 1},       {"click 1", std::nullopt},
      {"click a b", std::nullopt}, {"click 1 2 4", std::nullopt}, {"key returnKey", 2}, {"key returnKey shift+command", 2},
      {"key nope", std::nullopt}, {"key tab hyper", std::nullopt}, {"shortcut c command", 3}, {"shortcut cc command", std::nullopt},
      {"move 3 -4", 4},         {"scroll 0 2.5", 5},     {"move x 1", std::nullopt}, {"display 2", 6},
      {"display -1", std::nullopt}, {"quality sharpText", 7}, {"quality best", std::nullopt}, {"clipboard some text", 8},
      {"get-clipboard", 9},     {"pause", 10},           {"unpause", 11},           {"migrate", 12},
      {"wait 0.5", 13},         {"wait -1", std::nullopt}, {"wait-acked", 14},        {"stats", 15},
      {"quit", 16},             {"", 17},                {"   ", 17},               {"# a comment", 17},
      {"launch rockets", std::nullopt}, {"pause now", std::nullopt}, {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseLine(c.line);
    if (c.command) {
      ASSERT_TRUE(got.has_value()) << c.line << ": " << got.error();
      EXPECT_EQ(got->index(), *c.command) << c.line;
    } else {
      EXPECT_FALSE(got.has_value()) << c.line;
      if (!got) {
        EXPECT_FALSE(got.error().empty());
      }
    }
  }
  EXPECT_EQ(std::get<TextCommand>(*parseLine("text  two spaces")).text, " two spaces");
  const auto key = std::get<KeyCommand>(*parseLine("key returnKey shift+command"));
  EXPECT_EQ(key.key, SpecialKey::returnKey);
  EXPECT_EQ(key.modifiers, Modifiers::shift | Modifiers::command);
  // A bad key name lists the names.
  EXPECT_NE(parseLine("key nope").error().find("returnKey"), std::string::npos);
}

}  // namespace
}  // namespace qx::cli
