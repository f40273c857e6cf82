#include "kit/media/CaptureSource.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/capture/CaptureStream.hpp"
#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/Wait.hpp"
#include "testing/XvfbServer.hpp"
#include "testing/media/XPainter.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;
using testing::XvfbServer;

// Frames and reports as they arrive on "qx.capture". Only the newest frame is held, so the
// capture pool never runs dry because of the test.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  PixelBuffer last;
  std::size_t frames = 0;
  std::vector<bool> failures;

  void attach(CaptureSource& source) {
    source.setOnFrame([this](PixelBuffer b, std::uint64_t) {
      std::lock_guard lock(m);
      last = std::move(b);
      ++frames;
      cv.notify_all();
    });
    source.setOnFailure([this](bool failed) {
      std::lock_guard lock(m);
      failures.push_back(failed);
      cv.notify_all();
    });
  }
  std::size_t frameCount() {
    std::lock_guard lock(m);
    return frames;
  }
  std::vector<bool> reports() {
    std::lock_guard lock(m);
    return failures;
  }
  bool waitReports(std::size_t n, std::chrono::milliseconds t = 10s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, t, [&] { return failures.size() >= n; });
  }
  // Waits for a frame after `after` frames that satisfies pred.
  bool waitFrame(std::size_t after, const std::function<bool(const PixelBuffer&)>& pred,
                 std::chrono::milliseconds t = 10s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, t, [&] { return frames > after && pred(last); });
  }
  PixelBuffer newest() {
    std::lock_guard lock(m);
    return last;
  }
};

std::uint32_t rgbAt(const PixelBuffer& b, int x, int y) {
  const std::uint8_t* p = b.plane(0) + static_cast<std::ptrdiff_t>(y) * b.stride(0) + x * 4;
  return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

bool rectIs(const PixelBuffer& b, int x, int y, int w, int h, std::uint32_t rgb) {
  if (b.empty() || x + w > b.width() || y + h > b.height()) {
    return false;
  }
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) {
      if (rgbAt(b, i, j) != rgb) {
        return false;
      }
    }
  }
  return true;
}

std::vector<std::pair<std::string, std::pair<int, int>>> xrandrMonitors(const XvfbServer& x) {
  const auto r = x.runTool({"xrandr", "--listmonitors"});
  std::vector<std::pair<std::string, std::pair<int, int>>> out;
  const std::regex line(R"(^\s*\d+: \+?\*?(\S+) (\d+)/\d+x(\d+)/)");
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) {
      out.push_back({m[1].str(), {std::stoi(m[2].str()), std::stoi(m[3].str())}});
    }
  }
  return out;
}

class CaptureSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
    QX_REQUIRE_OR_SKIP(testing::findExecutable("xrandr") && testing::findExecutable("xdotool"),
                       "xrandr or xdotool is not installed");
    x_ = std::make_unique<XvfbServer>();
    painter_ = std::make_unique<testing::XPainter>(x_->displayName());
    painter_->fill(0, 0, 1920, 1080, 0x204060);
    parkPointer();
  }
  void parkPointer() { ASSERT_TRUE(x_->runTool({"xdotool", "mousemove", "1915", "1075"}).ok()); }
  void twoMonitors() {
    ASSERT_TRUE(x_->runTool({"xrandr", "--setmonitor", "A", "960/254x1080/286+0+0", "none"}).ok());
    ASSERT_TRUE(x_->runTool({"xrandr", "--setmonitor", "B", "960/254x1080/286+960+0", "none"}).ok());
  }
  std::uint32_t monitorId(const std::string& name) {
    const auto monitors = queryMonitors(x_->displayName());
    if (monitors) {
      for (const Monitor& m : *monitors) {
        if (m.name == name) {
          return m.id;
        }
      }
    }
    ADD_FAILURE() << "no monitor " << name;
    return 0;
  }
  std::unique_ptr<CaptureSource> source(ShmMode mode = ShmMode::automatic) {
    CaptureSource::Options o;
    o.display = x_->displayName();
    o.shm = mode;
    return std::make_unique<CaptureSource>(o);
  }

  std::unique_ptr<XvfbServer> x_;
  std::unique_ptr<testing::XPainter> painter_;
};

TEST_F(CaptureSourceTest, StartReportsAndListsTheMonitors) {
  auto s = source();
  EXPECT_TRUE(s->displays().empty());
  EXPECT_EQ(s->display(), monitorId("screen"));
  Recorder r;
  r.attach(*s);
  s->start();
  ASSERT_TRUE(r.waitReports(1));
  EXPECT_EQ(r.reports(), std::vector<bool>{false});
  const auto listed = s->displays();
  const auto expected = xrandrMonitors(*x_);
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].name, expected[i].first);
    EXPECT_EQ(listed[i].width, expected[i].second.first);
    EXPECT_EQ(listed[i].height, expected[i].second.second);
  }
  ASSERT_TRUE(r.waitFrame(0, [](const PixelBuffer& b) { return b.width() == 1920 && b.height() == 1080; }));
  EXPECT_TRUE(s->running());
}

TEST_F(CaptureSourceTest, PaintedPicturesArriveByteForByteAndStillScreensSendNothing) {
  for (ShmMode mode : {ShmMode::automatic, ShmMode::sysv, ShmMode::none}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto s = source(mode);
    Recorder r;
    r.attach(*s);
    s->start();
    ASSERT_TRUE(r.waitReports(1));
    ASSERT_EQ(r.reports(), std::vector<bool>{false});
    ASSERT_TRUE(r.waitFrame(0, [](const PixelBuffer& b) { return rectIs(b, 10, 10, 20, 20, 0x204060); }));
    painter_->fill(100, 200, 64, 32, 0xFF0000);
    painter_->fill(1000, 50, 10, 10, 0x00FF80);
    ASSERT_TRUE(r.waitFrame(0, [](const PixelBuffer& b) {
      return rectIs(b, 100, 200, 64, 32, 0xFF0000) && rectIs(b, 1000, 50, 10, 10, 0x00FF80) &&
             rectIs(b, 164, 200, 10, 32, 0x204060);
    }));
    // Still: nothing more comes.
    std::this_thread::sleep_for(100ms);
    const std::size_t settled = r.frameCount();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(r.frameCount(), settled);
    painter_->fill(300, 300, 8, 8, 0xFFFFFF);
    EXPECT_TRUE(r.waitFrame(settled, [](const PixelBuffer& b) { return rectIs(b, 300, 300, 8, 8, 0xFFFFFF); }));
    s->stop();
    painter_->fill(0, 0, 1920, 1080, 0x204060);
  }
}

TEST_F(CaptureSourceTest, SecondMonitorIsCapturedAtItsOffset) {
  twoMonitors();
  auto s = source();
  Recorder r;
  r.attach(*s);
  const std::uint32_t b = monitorId("B");
  s->setDisplay(b);  // stopped: only stored
  EXPECT_EQ(s->display(), b);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(r.reports().empty());
  s->start();
  ASSERT_TRUE(r.waitReports(1));
  EXPECT_EQ(r.reports(), std::vector<bool>{false});
  EXPECT_EQ(s->display(), b);
  painter_->fill(960 + 20, 30, 16, 16, 0x00FF00);
  painter_->fill(20, 30, 16, 16, 0xFF00FF);  // the same place on monitor A
  ASSERT_TRUE(r.waitFrame(0, [](const PixelBuffer& f) {
    return f.width() == 960 && f.height() == 1080 && rectIs(f, 20, 30, 16, 16, 0x00FF00);
  }));
}

TEST_F(CaptureSourceTest, PointerIsDrawnAtItsHotspot) {
  auto s = source();
  Recorder r;
  r.attach(*s);
  s->start();
  ASSERT_TRUE(r.waitFrame(0, [](const PixelBuffer& b) { return !b.empty(); }));
  painter_->fill(400, 400, 200, 200, 0x808080);
  ASSERT_TRUE(r.waitFrame(0, [](const PixelBuffer& b) { return rectIs(b, 400, 400, 4, 4, 0x808080); }));
  const std::size_t before = r.frameCount();
  ASSERT_TRUE(x_->runTool({"xdotool", "mousemove", "500", "500"}).ok());
  const auto cursor = painter_->cursor();
  ASSERT_GT(cursor.width, 0);
  ASSERT_EQ(painter_->pointer(), std::make_pair(500, 500));
  auto expectedAt = [&](int cx, int cy) {
    const std::uint32_t p = cursor.argb[static_cast<std::size_t>(cy * cursor.width + cx)];
    const std::uint32_t a = p >> 24, inv = 255 - a;
    auto ch = [&](int shift) { return std::min<std::uint32_t>(255, ((p >> shift) & 0xFF) + (0x80 * inv + 127) / 255); };
    return ch(16) << 16 | ch(8) << 8 | ch(0);
  };
  auto cursorDrawn = [&](const PixelBuffer& f) {
    int opaque = 0;
    for (int cy = 0; cy < cursor.height; ++cy) {
      for (int cx = 0; cx < cursor.width; ++cx) {
        const int x = 500 - cursor.xhot + cx, y = 500 - cursor.yhot + cy;
        if (rgbAt(f, x, y) != expectedAt(cx, cy)) {
          return false;
        }
        opaque += (cursor.argb[static_cast<std::size_t>(cy * cursor.width + cx)] >> 24) != 0 ? 1 : 0;
      }
    }
    return opaque > 0;
  };
  EXPECT_TRUE(r.waitFrame(before, cursorDrawn));
}

TEST_F(CaptureSourceTest, DisplayChangesRestartOnlyWhenTheIdChanges) {
  twoMonitors();
  auto s = source();
  Recorder r;
  r.attach(*s);
  const std::uint32_t a = monitorId("A"), b = monitorId("B");
  s->setDisplay(a);
  s->start();
  ASSERT_TRUE(r.waitReports(1));
  s->setDisplay(a);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.reports().size(), 1u);
  s->setDisplay(b);
  ASSERT_TRUE(r.waitReports(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.reports(), (std::vector<bool>{false, false}));
  EXPECT_EQ(s->display(), b);
  painter_->fill(960, 0, 8, 8, 0x0000FF);
  EXPECT_TRUE(r.waitFrame(0, [](const PixelBuffer& f) { return f.width() == 960 && rectIs(f, 0, 0, 8, 8, 0x0000FF); }));
}

TEST_F(CaptureSourceTest, MissingMonitorFallsBackToTheFirst) {
  twoMonitors();
  auto s = source();
  Recorder r;
  r.attach(*s);
  s->setDisplay(monitorId("B"));
  ASSERT_TRUE(x_->runTool({"xrandr", "--delmonitor", "B"}).ok());
  const auto monitors = queryMonitors(x_->displayName());
  ASSERT_TRUE(monitors.has_value());
  s->start();
  ASSERT_TRUE(r.waitReports(1));
  EXPECT_EQ(r.reports(), std::vector<bool>{false});
  EXPECT_EQ(s->display(), monitors->front().id);
}

TEST_F(CaptureSourceTest, StopDuringAStartLeavesNothingRunning) {
  auto s = source();
  Recorder r;
  r.attach(*s);
  s->start();
  s->stop();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(r.frameCount(), 0u);
  EXPECT_TRUE(r.reports().empty());
  EXPECT_FALSE(s->running());
  // Two starts in a row leave one stream: one painted change, one frame.
  s->start();
  s->start();
  ASSERT_TRUE(r.waitFrame(0, [](const PixelBuffer& b) { return !b.empty(); }));
  std::this_thread::sleep_for(300ms);
  const std::size_t settled = r.frameCount();
  painter_->fill(50, 50, 4, 4, 0xABCDEF);
  ASSERT_TRUE(r.waitFrame(settled, [](const PixelBuffer& b) { return rectIs(b, 50, 50, 4, 4, 0xABCDEF); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.frameCount(), settled + 1);
  s->stop();
  const std::size_t stopped = r.frameCount();
  painter_->fill(60, 60, 4, 4, 0x123456);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(r.frameCount(), stopped);
}

TEST_F(CaptureSourceTest, SysvSegmentsAreOwnerOnlyAndMarkedForRemoval) {
  auto s = source(ShmMode::sysv);
  Recorder r;
  r.attach(*s);
  s->start();
  ASSERT_TRUE(r.waitReports(1));
  ASSERT_EQ(r.reports(), std::vector<bool>{false});
  const auto ids = s->sysvSegmentIds();
  ASSERT_EQ(ids.size(), 6u);
  for (int id : ids) {
    shmid_ds st{};
    ASSERT_EQ(::shmctl(id, IPC_STAT, &st), 0) << id;
    EXPECT_EQ(st.shm_perm.mode & 0777, 0600u) << id;
    EXPECT_NE(st.shm_perm.mode & SHM_DEST, 0u) << id;
  }
}

TEST_F(CaptureSourceTest, LostServerIsReportedOnceAndAClearedHandlerIsReleased) {
  auto s = source();
  Recorder r;
  r.attach(*s);
  auto token = std::make_shared<int>(0);
  std::atomic<int> calls{0};
  s->setOnFrame([token, &calls](PixelBuffer, std::uint64_t) { ++calls; });
  s->start();
  ASSERT_TRUE(r.waitReports(1));
  ASSERT_TRUE(testing::waitFor([&] { return calls.load() > 0; }, 10s));
  s->setOnFrame(nullptr);
  EXPECT_TRUE(testing::waitFor([&] { return token.use_count() == 1; }, 5s));
  painter_.reset();
  x_->stop();
  ASSERT_TRUE(r.waitReports(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.reports(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(s->running());
}

TEST_F(CaptureSourceTest, ScreenChangeRerunsTheStart) {
  auto s = source();
  Recorder r;
  r.attach(*s);
  s->start();
  ASSERT_TRUE(r.waitReports(1));
  // The server reports turning its output off as a screen change; the stream lists and starts
  // again and reports that start like any other.
  x_->runTool({"xrandr", "--output", "screen", "--off"});
  ASSERT_TRUE(r.waitReports(2));
  std::this_thread::sleep_for(200ms);
  const auto reports = r.reports();
  EXPECT_GE(reports.size(), 2u);  // one per burst of change events
  EXPECT_EQ(std::count(reports.begin(), reports.end(), true), 0);
  const std::size_t before = r.frameCount();
  painter_->fill(70, 70, 6, 6, 0x00FFFF);
  EXPECT_TRUE(r.waitFrame(before, [](const PixelBuffer& b) { return rectIs(b, 70, 70, 6, 6, 0x00FFFF); }));
}

TEST(CaptureSource, NoServerFailsTheStart) {
  CaptureSource::Options o;
  o.display = ":65001";
  CaptureSource s(o);
  EXPECT_EQ(s.display(), 0u);
  Recorder r;
  r.attach(s);
  s.start();
  ASSERT_TRUE(r.waitReports(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.reports(), std::vector<bool>{true});
  EXPECT_EQ(r.frameCount(), 0u);
  EXPECT_TRUE(s.running());
}

}  // namespace
}  // namespace qx
