/*
 * Runs machineName over small machine-info files and compares the result with the pretty name or
 * this machine's own host name.
 */
#include "platform/settings/MachineName.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/ScratchDir.hpp"

namespace qx::settings {
namespace {

// Asks the system directly, since the fallback value differs between machines.
std::string hostName() {
  char host[256] = {};
  return ::gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
}

TEST(MachineName, PrettyNameFirstThenHostName) {
  struct Case {
    const char* file;  // nullptr: no file
    std::string expected;
  };
  const std::string host = hostName();
  // Without a host name the fallback rows would have nothing to expect.
  ASSERT_FALSE(host.empty());
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Attic Desk\"\nCHASSIS=desktop\n", "Attic Desk"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME='Studio'\n", "Studio"},
      {"PRETTY_HOSTNAME=Plain\n", "Plain"},
      {"PRETTY_HOSTNAME=\n", host},
      {"PRETTY_HOSTNAME=\"\"\n", host},
      {"CHASSIS=vm\n", host},
      {nullptr, host},
  };
  testing::ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    // A fresh name per row keeps the nullptr row from finding an earlier row's file.
    const auto path = dir.path() / ("machine-info-" + std::to_string(n++));
    if (c.file != nullptr) std::ofstream(path) << c.file;
    EXPECT_EQ(machineName(path), c.expected) << (c.file != nullptr ? c.file : "(no file)");
  }
}

}  // namespace
}  // namespace qx::settings
