#include "platform/power/DisplayWake.hpp"

#include <gtest/gtest.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "testing/Require.hpp"
#include "testing/Wait.hpp"
#include "testing/XvfbServer.hpp"

namespace qx::power {
namespace {

using namespace std::chrono_literals;
using qx::testing::XvfbServer;

// A second client of the same server, looking at what the wake did.
class Observer {
 public:
  explicit Observer(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Observer() { xcb_disconnect(c_); }

  std::uint8_t saverState() {
    auto* reply = xcb_screensaver_query_info_reply(c_, xcb_screensaver_query_info(c_, root_), nullptr);
    const std::uint8_t state = reply ? reply->state : 0xff;
    std::free(reply);
    return state;
  }
  void activateSaver() {
    xcb_set_screen_saver(c_, 600, 600, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
    xcb_force_screen_saver(c_, XCB_SCREEN_SAVER_ACTIVE);
    xcb_flush(c_);
  }
  bool dpmsCapable() {
    // A request of a missing extension would close the connection: ask first.
    const auto* ext = xcb_get_extension_data(c_, &xcb_dpms_id);
    if (ext == nullptr || !ext->present) return false;
    auto* reply = xcb_dpms_capable_reply(c_, xcb_dpms_capable(c_), nullptr);
    const bool capable = reply && reply->capable;
    std::free(reply);
    return capable;
  }
  std::uint16_t powerLevel() {
    auto* reply = xcb_dpms_info_reply(c_, xcb_dpms_info(c_), nullptr);
    const std::uint16_t level = reply ? reply->power_level : 0xffff;
    std::free(reply);
    return level;
  }
  void monitorsOff() {
    xcb_dpms_enable(c_);
    xcb_dpms_force_level(c_, XCB_DPMS_DPMS_MODE_OFF);
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

TEST(DisplayWake, EndsTheScreenSaverAndWakesMonitors) {
  QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
  XvfbServer x;
  Observer observer(x.displayName());
  observer.activateSaver();
  ASSERT_TRUE(qx::testing::waitFor([&] { return observer.saverState() == XCB_SCREENSAVER_STATE_ON; }, 2s));

  // Xvfb builds without DPMS are common; then only the screen saver can be checked.
  const bool capable = observer.dpmsCapable();
  if (capable) {
    observer.monitorsOff();
    ASSERT_TRUE(qx::testing::waitFor([&] { return observer.powerLevel() == XCB_DPMS_DPMS_MODE_OFF; }, 2s));
  }

  EXPECT_TRUE(DisplayWake::wake(x.displayName()));
  EXPECT_TRUE(qx::testing::waitFor([&] { return observer.saverState() == XCB_SCREENSAVER_STATE_OFF; }, 2s));
  if (capable) {
    EXPECT_EQ(observer.powerLevel(), XCB_DPMS_DPMS_MODE_ON);
  }
}

TEST(DisplayWake, AnUnreachableDisplayIsNoWake) {
  EXPECT_FALSE(DisplayWake::wake(":65000"));
}

}  // namespace
}  // namespace qx::power
