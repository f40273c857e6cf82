#include "platform/power/SleepInhibitor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/DbusDaemon.hpp"
#include "testing/FakeLogind.hpp"
#include "testing/Require.hpp"

namespace qx::power {
namespace {

using namespace std::chrono_literals;
using qx::testing::DbusDaemon;
using qx::testing::FakeLogind;

constexpr const char* kWhy = "Lets your own devices reach this Mac";

class SleepInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
    bus_ = std::make_unique<DbusDaemon>();
  }
  std::unique_ptr<DbusDaemon> bus_;
};

TEST_F(SleepInhibitorTest, HoldsAnIdleSleepBlockUntilReleased) {
  FakeLogind logind(bus_->address());
  auto held = SleepInhibitor::hold("QX Host", kWhy, bus_->address());
  ASSERT_TRUE(held) << held.error().description;
  ASSERT_EQ(logind.calls().size(), 1u);
  EXPECT_EQ(logind.calls()[0], (FakeLogind::Call{"sleep:idle", "QX Host", kWhy, "block"}));

  const int fd = (*held)->descriptor();
  EXPECT_GE(fd, 3);
  const int flags = ::fcntl(fd, F_GETFD);
  ASSERT_GE(flags, 0);  // open after the reply was freed
  EXPECT_TRUE(flags & FD_CLOEXEC);
  EXPECT_FALSE(logind.released(0, 200ms));

  held->reset();
  EXPECT_TRUE(logind.released(0, 2s));
}

TEST_F(SleepInhibitorTest, FindsTheSystemBusThroughTheEnvironment) {
  FakeLogind logind(bus_->address());
  const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string before = saved ? saved : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
  auto held = SleepInhibitor::hold("qx", kWhy);
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  ASSERT_TRUE(held) << held.error().description;
  EXPECT_EQ(logind.calls().size(), 1u);
}

TEST_F(SleepInhibitorTest, FailsWithoutLogindBusOrAnswer) {
  // A bus on which nobody owns the logind name.
  auto nobody = SleepInhibitor::hold("qx", kWhy, bus_->address());
  ASSERT_FALSE(nobody);
  EXPECT_FALSE(nobody.error().description.empty());

  // No bus at that address.
  auto noBus = SleepInhibitor::hold("qx", kWhy, "unix:path=" + bus_->folder() + "/missing");
  ASSERT_FALSE(noBus);

  // A logind that takes the call and never answers: bounded by the call timeout.
  FakeLogind silent(bus_->address(), FakeLogind::Options{.answer = false, .sessions = {}});
  const auto started = std::chrono::steady_clock::now();
  auto timedOut = SleepInhibitor::hold("qx", kWhy, bus_->address());
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(silent.calls().size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace qx::power
