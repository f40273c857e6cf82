#include "host/platform/X11Permissions.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/platform/DpmsReader.hpp"
#include "testing/Require.hpp"
#include "testing/XvfbServer.hpp"

namespace qx {
namespace {

using testing::XvfbServer;

TEST(X11Permissions, ReadsScreenAndInputOnTheDisplay) {
  QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
  XvfbServer x(XvfbServer::Options{320, 240});
  X11Permissions permissions(x.displayName());
  EXPECT_TRUE(permissions.screen());
  EXPECT_TRUE(permissions.input());

  XvfbServer bare(XvfbServer::Options{320, 240, {"XTEST"}});
  X11Permissions withoutXTest(bare.displayName());
  EXPECT_TRUE(withoutXTest.screen());
  EXPECT_FALSE(withoutXTest.input());
}

TEST(X11Permissions, NoDisplayAndADisplayThatGoesAndComesBack) {
  QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
  X11Permissions none("");
  EXPECT_FALSE(none.screen());
  EXPECT_FALSE(none.input());
  X11Permissions unused(":4077");
  EXPECT_FALSE(unused.screen());
  EXPECT_FALSE(unused.input());

  // A number of its own, away from the lowest free ones other tests take: no other server can
  // answer at this name while ours is down.
  XvfbServer::Options options{320, 240};
  options.display = 3000 + static_cast<int>(::getpid() % 2000);
  auto x = std::make_unique<XvfbServer>(options);
  X11Permissions permissions(x->displayName());
  const auto reader = permissions.reader();
  EXPECT_TRUE(reader.screen());
  x->stop();
  EXPECT_FALSE(reader.screen());
  EXPECT_FALSE(reader.input());
  // A new server at the same name is found again (the kept connection is reopened).
  x.reset();
  x = std::make_unique<XvfbServer>(options);
  EXPECT_TRUE(reader.screen());
  EXPECT_TRUE(reader.input());
}

TEST(DpmsReader, AsleepOnlyWhenCapableEnabledAndNotOn) {
  struct Case {
    DpmsReader::Info info;
    bool asleep;
  } cases[] = {
      {{true, true, 0}, false}, {{true, true, 1}, true},  {{true, true, 3}, true},
      {{true, false, 3}, false}, {{false, true, 3}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(DpmsReader::asleep(c.info), c.asleep);
  QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
  XvfbServer x(XvfbServer::Options{320, 240});
  DpmsReader reader(x.displayName());
  EXPECT_FALSE(reader.displayAsleep());
}

}  // namespace
}  // namespace qx
