/*
 * Checks the monitor listing and the change watch against an Xvfb server, with the xrandr tool as
 * the second opinion. The fixture starts the server, opens a connection and finds its root; the
 * tests then change the layout with xrandr and look at what the connection reports. The last test
 * needs no server and covers a connection that failed.
 */
#include "platform/capture/Monitors.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>

#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/Wait.hpp"
#include "testing/XvfbServer.hpp"

namespace qx {
namespace {

using testing::XvfbServer;
using namespace std::chrono_literals;

// What `xrandr --listmonitors` prints, as Monitor values without ids.
std::vector<Monitor> xrandrMonitors(const XvfbServer& x) {
  const auto r = x.runTool({"xrandr", "--listmonitors"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<Monitor> out;
  // For "1: +*B 960/254x1000/286+960+80" the groups are "*", "B", 960, 1000, 960 and 80. The
  // physical sizes after the slashes are matched but dropped, and lines of another shape are
  // skipped.
  const std::regex line(R"(^\s*\d+: \+?(\*?)(\S+) (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+))");
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) {
      Monitor mon;
      mon.primary = !m[1].str().empty();
      mon.name = m[2].str();
      mon.width = static_cast<std::uint32_t>(std::stoul(m[3].str()));
      mon.height = static_cast<std::uint32_t>(std::stoul(m[4].str()));
      mon.x = std::stoi(m[5].str());
      mon.y = std::stoi(m[6].str());
      out.push_back(mon);
    }
  }
  return out;
}

// Compares field by field instead of with ==, because the parsed xrandr entries keep id 0 while
// listed ones must not. The size check returns early, so the loop never indexes past the shorter
// list.
void expectSameAsXrandr(const std::vector<Monitor>& ours, const std::vector<Monitor>& theirs) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_NE(ours[i].id, 0u) << i;
    EXPECT_EQ(ours[i].name, theirs[i].name) << i;
    EXPECT_EQ(ours[i].x, theirs[i].x) << i;
    EXPECT_EQ(ours[i].y, theirs[i].y) << i;
    EXPECT_EQ(ours[i].width, theirs[i].width) << i;
    EXPECT_EQ(ours[i].height, theirs[i].height) << i;
    EXPECT_EQ(ours[i].primary, theirs[i].primary) << i;
  }
}

class MonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
    QX_REQUIRE_OR_SKIP(qx::testing::findExecutable("xrandr").has_value(), "xrandr is not installed");
    x_ = std::make_unique<XvfbServer>();
    // Our connection stays open for the whole test: Xvfb resets its monitors when the last
    // client leaves.
    c_ = xcb_connect(x_->displayName().c_str(), &screen_);
    ASSERT_EQ(xcb_connection_has_error(c_), 0);
    root_ = defaultRoot(c_, screen_);
    ASSERT_NE(root_, 0u);
  }
  void TearDown() override {
    // TearDown also runs after SetUp skipped or failed, when there may be no connection yet.
    if (c_ != nullptr) {
      xcb_disconnect(c_);
    }
  }
  // A fatal failure here leaves only this helper; the calling test goes on.
  void tool(const std::vector<std::string>& argv) {
    const auto r = x_->runTool(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::unique_ptr<XvfbServer> x_;
  xcb_connection_t* c_ = nullptr;
  int screen_ = 0;
  std::uint32_t root_ = 0;
};

TEST_F(MonitorsTest, ListsTheActiveMonitorsAsXrandrDoes) {
  const auto first = listMonitors(c_, root_);
  ASSERT_FALSE(first.empty());
  expectSameAsXrandr(first, xrandrMonitors(*x_));
  EXPECT_EQ(first[0].width, 1920u);
  EXPECT_EQ(first[0].height, 1080u);

  tool({"xrandr", "--setmonitor", "A", "960/254x1080/286+0+0", "none"});
  // The star makes B primary and is not part of its name. B starts 80 pixels down and is 1000
  // high, so it ends at the 1080 bottom edge.
  tool({"xrandr", "--setmonitor", "*B", "960/254x1000/286+960+80", "none"});
  const auto two = listMonitors(c_, root_);
  expectSameAsXrandr(two, xrandrMonitors(*x_));
  // Ids are the name atoms: stable while the server runs.
  const auto again = listMonitors(c_, root_);
  ASSERT_EQ(again.size(), two.size());
  for (std::size_t i = 0; i < two.size(); ++i) {
    EXPECT_EQ(again[i].id, two[i].id);
  }
  // Without this flag the checks on B would be skipped unnoticed if B were missing from the list.
  bool sawB = false;
  for (const Monitor& m : two) {
    if (m.name == "B") {
      sawB = true;
      EXPECT_TRUE(m.primary);
      EXPECT_EQ(m.x, 960);
      EXPECT_EQ(m.y, 80);
    }
  }
  EXPECT_TRUE(sawB);
}

TEST_F(MonitorsTest, WatchSeesMonitorChanges) {
  MonitorWatch watch = MonitorWatch::subscribe(c_, root_);
  ASSERT_TRUE(watch.active());
  // Xvfb sends nothing for a monitor added with --setmonitor (the next listing shows it); turning
  // its output off is a change it reports. xrandr exits with an error after its request went
  // through, so its status is not looked at.
  x_->runTool({"xrandr", "--output", "screen", "--off"});
  bool changed = false;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        // Drains whatever is queued on each attempt; the result accumulates, so a later unrelated
        // event cannot undo a match.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
          changed = changed || watch.isChange(e);
          std::free(e);
        }
        return changed;
      },
      5s));
  EXPECT_FALSE(MonitorWatch().isChange(nullptr));
}

TEST(Monitors, NothingWithoutAServer) {
  // xcb_connect returns an object even when it fails, and that object still has to be
  // disconnected.
  xcb_connection_t* c = xcb_connect(":65000", nullptr);
  ASSERT_NE(xcb_connection_has_error(c), 0);
  EXPECT_EQ(defaultRoot(c, 0), 0u);
  // Root 1 is non-zero, so it is the connection check that gives the empty list, not the root
  // check.
  EXPECT_TRUE(listMonitors(c, 1).empty());
  EXPECT_FALSE(MonitorWatch::subscribe(c, 1).active());
  xcb_disconnect(c);
  EXPECT_TRUE(listMonitors(nullptr, 1).empty());
}

}  // namespace
}  // namespace qx
