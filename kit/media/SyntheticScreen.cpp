/*
 * Paints numbered desktop pictures and hands them to a replaceable handler, paced by a repeating
 * timer on a serial queue. start(), stop() and setDisplay() post work to that queue, where
 * running_, frameNumber_ and pools_ are used without a lock. The handler, display id and moving
 * flag are shared with callers under mutex_.
 */
#include "kit/media/SyntheticScreen.hpp"

#include <algorithm>

#include "kit/media/SyntheticPicture.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/Timer.hpp"

namespace qx {
namespace {
// 70000 becomes 65535 and -5 becomes 0; a zero side makes produce() draw nothing.
std::uint16_t clamp16(int v) { return static_cast<std::uint16_t>(std::clamp(v, 0, 65535)); }
}  // namespace

SyntheticScreen::SyntheticScreen(int width, int height, int fps, std::shared_ptr<Clock> clock)
    : width_(width), height_(height), fps_(fps > 0 ? fps : 60) {
  queue_ = std::make_unique<Queue>("qx.synthetic", std::move(clock));
  const double interval = 1.0 / fps_;
  // A strict timer: first tick one interval after the frame made at start, no catch-up bursts.
  timer_ = std::make_unique<Timer>(*queue_, interval, interval, 0.0005, [this] { tick(); });
}

SyntheticScreen::~SyntheticScreen() {
  // Reset on the queue, after the work queued before it, so no tick is halfway through when the
  // timer goes.
  queue_->sync([this] { timer_.reset(); });
  queue_.reset();
}

ScreenSource::FrameHandler SyntheticScreen::onFrame() const {
  std::lock_guard lock(mutex_);
  return onFrame_ ? *onFrame_ : FrameHandler();
}

void SyntheticScreen::setOnFrame(FrameHandler handler) {
  std::shared_ptr<const FrameHandler> old;
  {
    std::lock_guard lock(mutex_);
    // Moved out so that the old handler's captures are destroyed after the unlock; a destructor
    // calling back in here would otherwise deadlock.
    old = std::move(onFrame_);
    if (handler) {
      onFrame_ = std::make_shared<const FrameHandler>(std::move(handler));
    }
  }
  // `old` is released here, or by a delivery still running with it.
}

void SyntheticScreen::start() {
  queue_->async([this] {
    if (running_) {
      return;
    }
    running_ = true;
    produce();
    timer_->start();
  });
}

// Frames may still arrive until the posted block has run; drain() waits for that.
void SyntheticScreen::stop() {
  queue_->async([this] {
    running_ = false;
    timer_->cancel();
  });
}

std::vector<DisplayInfo> SyntheticScreen::displays() const {
  return {DisplayInfo{1, "Built-in Retina Display", clamp16(width_), clamp16(height_)},
          DisplayInfo{2, "Studio Display", 1280, 800}};
}

std::uint32_t SyntheticScreen::display() const {
  std::lock_guard lock(mutex_);
  return display_;
}

void SyntheticScreen::setDisplay(std::uint32_t id) {
  {
    std::lock_guard lock(mutex_);
    display_ = id == 2 ? 2 : 1;
  }
  // produce() reads the display again, so two quick writes can give two frames of the second one.
  queue_->async([this] {
    if (running_) {
      produce();
    }
  });
}

bool SyntheticScreen::moving() const {
  std::lock_guard lock(mutex_);
  return moving_;
}

void SyntheticScreen::setMoving(bool moving) {
  std::lock_guard lock(mutex_);
  moving_ = moving;
}

void SyntheticScreen::drain() {
  queue_->sync([] {});
}

void SyntheticScreen::tick() {
  // A still picture keeps its number, so motion later resumes from the same frame.
  if (!running_ || !moving()) {
    return;
  }
  ++frameNumber_;
  produce();
}

void SyntheticScreen::produce() {
  std::shared_ptr<const FrameHandler> handler;
  std::uint32_t display = 1;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the handler alive while it runs unlocked, even if it replaces itself through
    // setOnFrame().
    handler = onFrame_;
    display = display_;
  }
  const int w = display == 2 ? 1280 : clamp16(width_);
  const int h = display == 2 ? 800 : clamp16(height_);
  if (!handler || w == 0 || h == 0) {
    return;  // nobody listening, or nothing to draw
  }
  auto& pool = pools_[{w, h}];
  if (!pool) {
    pool = std::make_unique<PixelPool>(PixelFormat::bgra, w, h, maxFreePerPool);
  }
  PixelBuffer frame = pool->take();
  paintSyntheticDesktop(frame, frameNumber_);
  (*handler)(std::move(frame), queue_->clock()->nowNs());
}

}  // namespace qx
