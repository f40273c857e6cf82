/*
 * Exercises the FairUse record against settings stores on disk, inside a temporary configuration
 * folder. It covers saving and loading, the separation of a named suite from the standard store,
 * the fallback when a suite does not open, and records that cannot be decoded or written.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kit/outside/AwayConfig.hpp"
#include "kit/outside/FairUse.hpp"
#include "platform/settings/SettingsStore.hpp"

namespace qx {
namespace {
using namespace std::chrono;
using settings::SettingsStore;

// Points XDG_CONFIG_HOME at a new temporary folder for each test, so that the stores open there,
// and afterwards restores the variable, or unsets it if it was not set before.
class FairUseStore : public ::testing::Test {
 protected:
  std::filesystem::path home;
  std::optional<std::string> saved;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-fairuse-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved = old;
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    if (saved) {
      ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::filesystem::remove_all(home);
  }
  static AwayConfig config(std::optional<std::string> suite) {
    return AwayConfig(*http::Url::parse("https://rendezvous.example/"), std::nullopt, std::nullopt, false, false, {},
                      std::move(suite));
  }
};

TEST_F(FairUseStore, SavesAndLoadsInTheChosenStore) {
  const auto now = system_clock::now();
  FairUse use(now);
  use.add(12345, now);

  auto standard = FairUse::openStore(config(std::nullopt).fairUseSuite);
  ASSERT_TRUE(standard);
  // The file lies two levels below home, which shows that the redirected variable is in use.
  EXPECT_EQ(standard->file().parent_path().parent_path(), home);
  EXPECT_EQ(FairUse::load(*standard, now), FairUse(now));
  use.save(*standard);
  EXPECT_EQ(FairUse::load(*standard, now), use);
  EXPECT_EQ(standard->bytes(FairUse::storeKey), use.encoded());

  auto suite = FairUse::openStore(config("relay.counts").fairUseSuite);
  ASSERT_TRUE(suite);
  EXPECT_NE(suite->file(), standard->file());
  EXPECT_EQ(FairUse::load(*suite, now), FairUse(now));
  FairUse other("2025-01", 7);
  other.save(*suite);
  // The old month comes back unchanged, since load does not roll over.
  EXPECT_EQ(FairUse::load(*suite, now), other);
  EXPECT_EQ(FairUse::load(*standard, now), use);

  // A suite that cannot be opened counts in the standard store.
  auto fallback = FairUse::openStore(config("../outside").fairUseSuite);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->file(), standard->file());
}

TEST_F(FairUseStore, BadStoredDataGivesAFreshRecord) {
  const auto now = system_clock::now();
  auto store = FairUse::openStore(std::nullopt);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->setString(FairUse::storeKey, "not data"));
  EXPECT_EQ(FairUse::load(*store, now), FairUse(now));
  const std::string wrong = R"({"bytes":"5","month":"2025-03"})";
  ASSERT_TRUE(store->setBytes(FairUse::storeKey, std::span(reinterpret_cast<const std::uint8_t*>(wrong.data()), wrong.size())));
  EXPECT_EQ(FairUse::load(*store, now), FairUse(now));
  // A month label JSON cannot hold removes the record.
  FairUse("2025-\xFF", 1).save(*store);
  // The key held bytes from the step above, so an empty result shows that save removed it.
  EXPECT_FALSE(store->bytes(FairUse::storeKey));
}

}  // namespace
}  // namespace qx
