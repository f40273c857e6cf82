#include "kit/protocol/ControlSink.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "testing/RecordingSink.hpp"
#include "testing/Wait.hpp"

namespace qx {
namespace {

using testing::RecordingSink;
using Calls = std::vector<RecordingSink::Call>;

struct GateFixture : ::testing::Test {
  std::shared_ptr<RecordingSink> inner = std::make_shared<RecordingSink>();
  ControlSink gate{inner};

  void everyCall() {
    gate.move(1, 2);
    gate.scroll(3, 4, ScrollPhase::changed);
    gate.apply(ClickEvent{MouseButton::right, 2});
    gate.setClipboard("pasted");
    gate.releaseAll();
    gate.setDisplay(7);
  }
};

TEST_F(GateFixture, OpenGateForwardsEverything) {
  inner->setClipboardContent("on the host");
  everyCall();
  EXPECT_EQ(gate.clipboardText(), "pasted");
  EXPECT_EQ(inner->calls(), (Calls{
                                RecordingSink::Move{1, 2},
                                RecordingSink::Scroll{3, 4, ScrollPhase::changed},
                                RecordingSink::Apply{ClickEvent{MouseButton::right, 2}},
                                RecordingSink::SetClipboard{"pasted"},
                                RecordingSink::ReleaseAll{},
                                RecordingSink::SetDisplay{7},
                                RecordingSink::ClipboardText{},
                            }));
}

TEST_F(GateFixture, PauseDropsInputAndReleasesOnce) {
  inner->setClipboardContent("on the host");
  gate.setPaused(true);
  gate.setPaused(true);
  EXPECT_TRUE(gate.paused());
  EXPECT_EQ(inner->calls(), (Calls{RecordingSink::ReleaseAll{}}));

  inner->clear();
  everyCall();
  EXPECT_EQ(gate.clipboardText(), std::nullopt);
  // Only what lets go or chooses a display passes; the clipboard is not even read.
  EXPECT_EQ(inner->calls(), (Calls{RecordingSink::ReleaseAll{}, RecordingSink::SetDisplay{7}}));

  inner->clear();
  gate.setPaused(false);
  EXPECT_FALSE(gate.paused());
  EXPECT_TRUE(inner->calls().empty());  // resuming calls nothing
  gate.move(1, 1);
  EXPECT_EQ(inner->calls(), (Calls{RecordingSink::Move{1, 1}}));
}

TEST_F(GateFixture, SpeedIsClampedAndNonFiniteValuesAreIgnored) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Step {
    double set;
    double reads;
  };
  const Step steps[] = {
      {10, 4.0},  {0.1, 0.25}, {2.0, 2.0},   {std::nan(""), 2.0}, {inf, 2.0},
      {-inf, 2.0}, {0.25, 0.25}, {4.0, 4.0}, {-3, 0.25},          {0, 0.25},
  };
  EXPECT_EQ(gate.speed(), 1.0);
  for (const Step& step : steps) {
    gate.setSpeed(step.set);
    EXPECT_EQ(gate.speed(), step.reads) << "after setting " << step.set;
  }
}

TEST_F(GateFixture, OnlyPointerMotionIsScaled) {
  gate.setSpeed(2.0);
  gate.move(3, -1);
  gate.scroll(3, -1, ScrollPhase::none);
  gate.apply(PointerAtEvent{100, 200});
  gate.setSpeed(std::nan(""));  // must not poison later moves
  gate.move(0.5, 0);
  EXPECT_EQ(inner->calls(), (Calls{
                                RecordingSink::Move{6, -2},
                                RecordingSink::Scroll{3, -1, ScrollPhase::none},
                                RecordingSink::Apply{PointerAtEvent{100, 200}},
                                RecordingSink::Move{1, 0},
                            }));
}

TEST_F(GateFixture, WithInnerSeesThePauseState) {
  EXPECT_FALSE(gate.withInner([](InputSink&, bool paused) { return paused; }));
  gate.setPaused(true);
  const bool paused = gate.withInner([](InputSink& sink, bool p) {
    sink.apply(TextEvent{"through the lock"});
    return p;
  });
  EXPECT_TRUE(paused);
  EXPECT_EQ(inner->events(), (std::vector<InputEvent>{TextEvent{"through the lock"}}));
}

TEST_F(GateFixture, WithInnerHoldsTheLockAgainstOtherThreads) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    gate.withInner([&](InputSink& sink, bool) {
      sink.move(1, 0);
      inside = true;
      // Bounded: the test flips release once it has looked.
      ASSERT_TRUE(testing::waitFor([&] { return release.load(); }, std::chrono::seconds(10)));
      sink.move(2, 0);
    });
  });
  ASSERT_TRUE(testing::waitFor([&] { return inside.load(); }));

  std::thread other([&] {
    gate.move(3, 0);
    gate.setPaused(true);
  });
  // Neither the move nor the release of the pause may slip in while the holder is inside.
  EXPECT_FALSE(inner->waitForCount(2, std::chrono::milliseconds(100)));
  release = true;
  holder.join();
  other.join();
  EXPECT_EQ(inner->calls(), (Calls{
                                RecordingSink::Move{1, 0},
                                RecordingSink::Move{2, 0},
                                RecordingSink::Move{3, 0},
                                RecordingSink::ReleaseAll{},
                            }));
}

}  // namespace
}  // namespace qx
