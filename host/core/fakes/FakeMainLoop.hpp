#pragma once
// A main loop on virtual time and one thread: nothing runs until the test turns the loop. Tasks
// may be posted from any thread; they and the timers run on the thread that made the loop.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/core/Ports.hpp"

namespace qx {

class FakeMainLoop : public MainLoop, public std::enable_shared_from_this<FakeMainLoop> {
 public:
  FakeMainLoop() = default;

  void post(std::function<void()> fn) override;
  std::unique_ptr<Timer> repeat(double seconds, std::function<void()> tick) override;
  bool isCurrent() const override { return std::this_thread::get_id() == thread_; }

  // Runs every posted task, including those posted while running; returns how many ran.
  std::size_t runPending();
  // Moves virtual time on by seconds, running each timer tick that falls due in order (with the
  // tasks each tick posts) and the pending tasks.
  void advance(double seconds);
  double now() const { return now_; }
  std::size_t timerCount() const { return timers_.size(); }
  std::size_t pendingCount() const;

 private:
  struct Entry {
    double period = 0;
    double due = 0;
    std::shared_ptr<std::function<void()>> tick;
  };
  class Handle;

  const std::thread::id thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::uint64_t, Entry> timers_;
  std::uint64_t nextTimer_ = 0;
  double now_ = 0;
};

}  // namespace qx
