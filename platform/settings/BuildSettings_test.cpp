/*
 * Checks how BuildSettings turns dictionary text into typed settings. A table pairs small
 * dictionaries with the full set of values expected from them, so each row also shows that
 * settings it does not mention keep their defaults. The second test reads the shared compiled
 * instance instead, so its expectations depend on how the build was configured.
 */
#include "platform/settings/BuildSettings.hpp"

#include <gtest/gtest.h>

namespace qx::settings {
namespace {

// Starts as the result of an empty dictionary, so a row writes {} when its input must change
// nothing. Other rows fill the members by position: moving or inserting one shifts the meaning of
// those rows.
struct Expect {
  std::string appName = "Brannoway";
  std::string hostAppName = "Brannoway Host";
  std::optional<std::string> versionsUrl;
  std::optional<std::string> rendezvousUrl;
  std::optional<std::string> stun;
  bool keychain = false;
  bool outside = false;
  std::optional<std::string> store;
  std::optional<std::string> settingsPrefix;
};

// Refused text must give the same result as no text. "QXOutside" set to "YES" with "not a url" as
// the rendezvous address leaves both the URL absent and the flag false, because the flag needs a
// URL that parsed.
TEST(BuildSettings, DerivesEachSettingFromTheDictionary) {
  struct Case {
    const char* what;
    BuildSettings::Dictionary info;
    Expect expect;
  } cases[] = {
      {"nothing set", {}, {}},
      {"empty strings count as missing",
       {{"QXName", ""}, {"QXHostName", ""}, {"QXStun", ""}, {"QXVersionsURL", ""}},
       {}},
      {"all set",
       {{"QXName", "Remote"},
        {"QXHostName", "Remote Host"},
        {"QXVersionsURL", "https://updates.example.test/versions.json"},
        {"QXRendezvousURL", "wss://meet.example.test/v1"},
        {"QXStun", "stun.example.test:3478"},
        {"QXKeychain", "YES"},
        {"QXOutside", "YES"}},
       {"Remote", "Remote Host", "https://updates.example.test/versions.json", "wss://meet.example.test/v1",
        "stun.example.test:3478", true, true, std::nullopt, std::nullopt}},
      {"outside without a rendezvous address",
       {{"QXOutside", "YES"}},
       {}},
      {"outside with a rendezvous text that is not a URL",
       {{"QXOutside", "YES"}, {"QXRendezvousURL", "not a url"}},
       {}},
      {"only the exact YES counts",
       {{"QXOutside", "yes"}, {"QXKeychain", "Yes"}, {"QXRendezvousURL", "wss://m.test/"}},
       {"Brannoway", "Brannoway Host", std::nullopt, "wss://m.test/", std::nullopt, false, false, std::nullopt,
        std::nullopt}},
      {"a versions text that is not a URL",
       {{"QXVersionsURL", "versions.json"}},
       {}},
      {"store and settings prefix",
       {{"QXStoreURL", "https://store.example.test/app"}, {"QXSettingsURLPrefix", "file:///usr/share/doc/help.html#"}},
       {"Brannoway", "Brannoway Host", std::nullopt, std::nullopt, std::nullopt, false, false,
        "https://store.example.test/app", "file:///usr/share/doc/help.html#"}},
      {"a store address of another scheme", {{"QXStoreURL", "ftp://store.example.test/app"}}, {}},
      {"a store text that is not a URL", {{"QXStoreURL", "store"}}, {}},
  };
  for (const auto& c : cases) {
    // The rows share the checks below, so a failure needs the row's name to be traced.
    SCOPED_TRACE(c.what);
    const BuildSettings settings(c.info, "1.2.3", "");
    EXPECT_EQ(settings.appName(), c.expect.appName);
    EXPECT_EQ(settings.hostAppName(), c.expect.hostAppName);
    auto text = [](const std::optional<http::Url>& url) {
      return url ? std::optional<std::string>(url->text()) : std::nullopt;
    };
    EXPECT_EQ(text(settings.versionsUrl()), c.expect.versionsUrl);
    EXPECT_EQ(text(settings.rendezvousUrl()), c.expect.rendezvousUrl);
    EXPECT_EQ(settings.stunServer(), c.expect.stun);
    EXPECT_EQ(settings.useKeychain(), c.expect.keychain);
    EXPECT_EQ(settings.outsideEnabled(), c.expect.outside);
    EXPECT_EQ(text(settings.storeUrl()), c.expect.store);
    EXPECT_EQ(settings.settingsUrlPrefix(), c.expect.settingsPrefix);
    EXPECT_EQ(settings.version(), "1.2.3");
  }
}

TEST(BuildSettings, CompiledValuesUseTheDefaultsOfThisBuild) {
  const auto& settings = BuildSettings::compiled();
  // Comparing addresses shows that a second call returns the same object, not an equal copy.
  EXPECT_EQ(&settings, &BuildSettings::compiled());
  EXPECT_FALSE(settings.version().empty());
  // The key is present here with a text other than "YES", so the raw text is readable while the
  // flag below is false.
  EXPECT_EQ(settings.infoString("QXKeychain"), "NO");
  EXPECT_FALSE(settings.useKeychain());
  EXPECT_EQ(settings.infoString("QXUnknown"), std::nullopt);
  // The cache still names this build.
  EXPECT_EQ(settings.appName(), "QX");
  EXPECT_EQ(settings.hostAppName(), "QX Host");
}

}  // namespace
}  // namespace qx::settings
