/*
 * Checks the display list, the id rule, pacing, stopping and the cases that make no frame.
 * RunsAtItsRateUntilStopped runs in real time; the other timing tests use a manual clock, so their
 * frame counts are exact. A shared recorder type collects the size and time of each delivered
 * frame.
 */
#include "kit/media/SyntheticScreen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/dispatch/Clock.hpp"
#include "testing/Wait.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;

// Deliveries arrive on the screen's queue while the test reads, hence the mutex. The handler holds
// a bare pointer to this object, which must outlive the last delivery.
struct Frames {
  std::mutex m;
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::uint64_t> times;
  ScreenSource::FrameHandler handler() {
    return [this](PixelBuffer b, std::uint64_t ns) {
      std::lock_guard lock(m);
      EXPECT_EQ(b.format(), PixelFormat::bgra);
      sizes.emplace_back(b.width(), b.height());
      times.push_back(ns);
    };
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return sizes.size();
  }
  std::pair<int, int> last() {
    std::lock_guard lock(m);
    return sizes.back();
  }
};

TEST(SyntheticScreen, DisplaysAndTheDisplayRule) {
  SyntheticScreen screen(1728, 1117, 60);
  const auto displays = screen.displays();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0], (DisplayInfo{1, "Built-in Retina Display", 1728, 1117}));
  EXPECT_EQ(displays[1], (DisplayInfo{2, "Studio Display", 1280, 800}));
  EXPECT_EQ(screen.display(), 1u);
  // Each pair is the id written and the id read back; going back to 2 before 0xFFFFFFFF shows that
  // the fallback really changes the display.
  const std::pair<std::uint32_t, std::uint32_t> writes[] = {{2, 2}, {1, 1}, {0, 1}, {3, 1}, {2, 2}, {0xFFFFFFFF, 1}};
  for (auto [written, read] : writes) {
    screen.setDisplay(written);
    EXPECT_EQ(screen.display(), read) << written;
  }
  EXPECT_EQ(SyntheticScreen(70000, -5, 60).displays()[0], (DisplayInfo{1, "Built-in Retina Display", 65535, 0}));
}

TEST(SyntheticScreen, RunsAtItsRateUntilStopped) {
  SyntheticScreen screen(320, 200, 60);
  Frames frames;
  screen.setOnFrame(frames.handler());
  screen.start();
  ASSERT_TRUE(testing::waitFor([&] { return frames.count() >= 5; }, 5s));
  screen.stop();
  // stop() only posts; after drain() the count can no longer grow.
  screen.drain();
  const std::size_t stopped = frames.count();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frames.count(), stopped);
  EXPECT_EQ(frames.last(), std::make_pair(320, 200));
  std::lock_guard lock(frames.m);
  for (std::size_t i = 1; i < frames.times.size(); ++i) {
    EXPECT_GT(frames.times[i], frames.times[i - 1]);
  }
}

class SyntheticScreenManual : public ::testing::Test {
 protected:
  // At 10 frames a second ticks are 0.1 s apart, and the tests count on them being done when
  // advance() returns.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(100.0);
  SyntheticScreen screen_{320, 200, 10, clock_};
  Frames frames_;
};

TEST_F(SyntheticScreenManual, OneFrameAtStartThenOnePerInterval) {
  screen_.setOnFrame(frames_.handler());
  screen_.start();
  screen_.start();  // already running: no second timer
  screen_.drain();
  EXPECT_EQ(frames_.count(), 1u);
  clock_->advance(0.05);
  EXPECT_EQ(frames_.count(), 1u);
  // At 1.05 s after start, the ticks at 0.1 to 1.0 have made ten frames, plus the one at start.
  clock_->advance(1.0);
  EXPECT_EQ(frames_.count(), 11u);
  EXPECT_EQ(frames_.times.front(), 100'000'000'000u);
}

TEST_F(SyntheticScreenManual, StillPictureMakesNoFramesAndDisplayWritesMakeOne) {
  screen_.setOnFrame(frames_.handler());
  screen_.setMoving(false);
  EXPECT_FALSE(screen_.moving());
  screen_.start();
  screen_.drain();
  clock_->advance(1.0);
  // start() makes its frame even for a still picture; the ten ticks after it make none.
  EXPECT_EQ(frames_.count(), 1u);
  screen_.setDisplay(2);
  screen_.drain();
  ASSERT_EQ(frames_.count(), 2u);
  EXPECT_EQ(frames_.last(), std::make_pair(1280, 800));
  screen_.setMoving(true);
  clock_->advance(0.1);
  EXPECT_EQ(frames_.count(), 3u);
  EXPECT_EQ(frames_.last(), std::make_pair(1280, 800));
  screen_.stop();
  screen_.drain();
  clock_->advance(1.0);
  screen_.setDisplay(1);  // stopped: no frame
  screen_.drain();
  EXPECT_EQ(frames_.count(), 3u);
}

TEST_F(SyntheticScreenManual, NoHandlerDropsFrames) {
  screen_.start();
  screen_.drain();
  clock_->advance(0.5);
  screen_.setOnFrame(frames_.handler());
  // The clock goes from 0.5 to 0.65 s after start, so only the tick at 0.6 finds a handler.
  clock_->advance(0.15);
  EXPECT_EQ(frames_.count(), 1u);
  screen_.setOnFrame(nullptr);
  EXPECT_FALSE(screen_.onFrame());
  clock_->advance(0.5);
  EXPECT_EQ(frames_.count(), 1u);
}

TEST(SyntheticScreen, EmptyMainDisplayMakesNoFrames) {
  auto clock = std::make_shared<ManualClock>();
  SyntheticScreen screen(0, 1117, 10, clock);
  Frames frames;
  screen.setOnFrame(frames.handler());
  screen.start();
  screen.drain();
  clock->advance(0.5);
  EXPECT_EQ(frames.count(), 0u);
  // Display 2 has its own fixed size, so the zero width no longer matters.
  screen.setDisplay(2);
  screen.drain();
  EXPECT_EQ(frames.count(), 1u);
}

}  // namespace
}  // namespace qx
