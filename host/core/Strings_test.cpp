/*
 * Pins down how format treats placeholders and arguments, and how the settings links and pane
 * names come out when no system text is given. The format cases run through one table, and the key
 * is printed when a case fails.
 */
#include "host/core/Strings.hpp"

#include <gtest/gtest.h>

#include "host/core/Panes.hpp"

namespace qx {
namespace {

TEST(Strings, FormatReplacesEachPlaceholderOnceLeftToRight) {
  // The args member only refers to its array of arguments. Writing the cases directly in braces
  // below keeps those arrays alive as long as cases; a list returned from a helper function would
  // dangle.
  struct Case {
    std::string_view key;
    std::initializer_list<Strings::Arg> args;
    std::string expected;
  };
  const Case cases[] = {
      {"Devices connected: %lld", {std::int64_t{3}}, "Devices connected: 3"},
      {"Quit %@ and open it again.", {std::string_view("Desk")}, "Quit Desk and open it again."},
      // An argument is never read again: its own placeholders stay as they are.
      {"Let %@ in as %@?", {std::string_view("%@ %1 <b>"), std::string_view("Phone")}, "Let %@ %1 <b> in as Phone?"},
      {"%@%lld%@", {std::string_view("a"), std::int64_t{-2}, std::string_view("%lld")}, "a-2%lld"},
      {"No argument %@ here", {}, "No argument %@ here"},
      {"100% sure", {std::string_view("x")}, "100% sure"},
      {"%ll%@", {std::string_view("x")}, "%llx"},
  };
  // The last case shows a near miss: "%ll%" is not "%lld", so "%", "l" and "l" are copied singly,
  // then "%@" takes the argument, giving "%llx".
  for (const auto& c : cases) EXPECT_EQ(Strings::format(c.key, c.args), c.expected) << c.key;
}

TEST(Panes, LinksDifferOnlyInTheAnchorAndNamesFallBack) {
  using Panes::Pane;
  // The folder name holds a space on purpose, so the expected file link must carry it as %20.
  const std::filesystem::path help = "/opt/qx host/help.html";
  const auto screen = Panes::settingsURL(Pane::screen, std::nullopt, help);
  EXPECT_EQ(screen, "file:///opt/qx%20host/help.html#Privacy_ScreenCapture");
  EXPECT_EQ(Panes::settingsURL(Pane::localNetwork, std::nullopt, help),
            "file:///opt/qx%20host/help.html#Privacy_LocalNetwork");
  EXPECT_EQ(Panes::settingsURL(Pane::accessibility, std::string("https://help.example.test/#"), help),
            "https://help.example.test/#Privacy_Accessibility");
  EXPECT_EQ(Panes::settingsURL(Pane::screen, std::string(""), help), screen);
  EXPECT_EQ(Panes::screenRecordingName(), "Screen & System Audio Recording");
  EXPECT_EQ(Panes::privacySecurityName(), "Privacy & Security");
  EXPECT_EQ(Panes::systemSettingsName(), "System Settings");
  EXPECT_EQ(Panes::accessibilityName(), "Accessibility");
  EXPECT_EQ(Panes::localNetworkName(), "Local Network");
  EXPECT_FALSE(Panes::systemSettingsString("SCREEN_CAPTURE_HEADER"));
}

}  // namespace
}  // namespace qx
