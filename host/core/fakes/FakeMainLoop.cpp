/*
 * Runs posted tasks and repeating timers by hand on virtual time. Tasks wait in a queue guarded by
 * mutex_, while timers and now_ have no lock and belong to the thread that made the loop. advance
 * steps from one due timer to the next and drains the queue after each tick.
 */
#include "host/core/fakes/FakeMainLoop.hpp"

#include <cassert>
#include <limits>

namespace qx {

class FakeMainLoop::Handle : public MainLoop::Timer {
 public:
  Handle(std::weak_ptr<FakeMainLoop> loop, std::uint64_t id) : loop_(std::move(loop)), id_(id) {}
  ~Handle() override {
    // The loop may be gone before its timers, hence the weak pointer. The loop must be owned by a
    // shared_ptr, or this lock finds nothing and the timer stays.
    if (auto loop = loop_.lock()) loop->timers_.erase(id_);
  }

 private:
  std::weak_ptr<FakeMainLoop> loop_;
  std::uint64_t id_;
};

void FakeMainLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(fn));
}

std::unique_ptr<MainLoop::Timer> FakeMainLoop::repeat(double seconds, std::function<void()> tick) {
  assert(isCurrent());
  const std::uint64_t id = nextTimer_++;
  timers_.emplace(id, Entry{seconds, now_ + seconds, std::make_shared<std::function<void()>>(std::move(tick))});
  return std::make_unique<Handle>(weak_from_this(), id);
}

std::size_t FakeMainLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::size_t FakeMainLoop::runPending() {
  assert(isCurrent());
  std::size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs with the mutex released, because a task may post again and the mutex is not recursive.
    task();
    ++ran;
  }
}

// A timer with period 2 and advance(5) from zero ticks at 2 and 4, leaving now_ at 5 and the next
// tick due at 6. Periods must be above zero, or the loop never gets past the step's end.
void FakeMainLoop::advance(double seconds) {
  assert(isCurrent());
  runPending();
  const double end = now_ + seconds;
  while (true) {
    // The earliest due timer within the step (ties in creation order).
    std::uint64_t id = 0;
    double due = std::numeric_limits<double>::infinity();
    for (const auto& [key, entry] : timers_) {
      if (entry.due < due) {
        due = entry.due;
        id = key;
      }
    }
    // The tolerance absorbs rounding: 0.1 added three times comes out just above 0.3, yet the
    // third tick must run within advance(0.3). Without timers, due stays infinite and the loop
    // ends.
    if (due > end + 1e-9) break;
    now_ = std::max(now_, due);
    auto& entry = timers_.at(id);
    // Moved on before the tick runs, since a tick that stops its own timer erases this entry and
    // leaves the reference dangling.
    entry.due += entry.period;
    auto tick = entry.tick;  // the tick may stop its own timer
    (*tick)();
    runPending();
  }
  now_ = end;
  runPending();
}

}  // namespace qx
