#pragma once
// The practice screen of test mode: two fixed displays and a moving desktop-like picture, made
// on its own serial queue "qx.synthetic" at the given frame rate.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "kit/media/ScreenSource.hpp"

namespace qx {

class Clock;
class PixelPool;
class Queue;
class Timer;

class SyntheticScreen final : public ScreenSource {
 public:
  static constexpr std::size_t maxFreePerPool = 4;

  // Without a clock the queue runs on the steady clock; capture times come from the same clock.
  SyntheticScreen(int width, int height, int fps, std::shared_ptr<Clock> clock = nullptr);
  ~SyntheticScreen() override;

  FrameHandler onFrame() const override;
  void setOnFrame(FrameHandler handler) override;
  void start() override;
  void stop() override;
  std::vector<DisplayInfo> displays() const override;
  std::uint32_t display() const override;
  // Keeps 2, turns any other id into 1; while running one frame of the new display follows.
  void setDisplay(std::uint32_t id) override;

  // While false the timer's ticks make no frames.
  bool moving() const;
  void setMoving(bool moving);

  // Runs fn on the screen's queue and waits for it: lets tests order their checks after work
  // already queued.
  void drain();

 private:
  void produce();  // on the queue
  void tick();     // on the queue

  const int width_;
  const int height_;
  const int fps_;

  mutable std::mutex mutex_;
  std::shared_ptr<const FrameHandler> onFrame_;
  std::uint32_t display_ = 1;
  bool moving_ = true;

  // Queue state.
  bool running_ = false;
  std::uint64_t frameNumber_ = 0;
  std::map<std::pair<int, int>, std::unique_ptr<PixelPool>> pools_;

  std::unique_ptr<Queue> queue_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace qx
