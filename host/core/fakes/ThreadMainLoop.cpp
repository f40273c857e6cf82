/*
 * Runs posted tasks and repeating timers one at a time on a single thread that make starts and
 * stop ends. Tasks, timers and the stop flag are shared under mutex_; run releases it while a
 * callback runs, so callbacks may themselves post, repeat or cancel. Waiting tasks go before due
 * timers.
 */
#include "host/core/fakes/ThreadMainLoop.hpp"

namespace qx {

// Ties a timer's life to its owner: destroying the handle removes the entry. The weak pointer lets
// a handle outlive the loop.
class ThreadMainLoop::Handle : public MainLoop::Timer {
 public:
  Handle(std::weak_ptr<ThreadMainLoop> loop, std::uint64_t id) : loop_(std::move(loop)), id_(id) {}
  ~Handle() override {
    if (auto loop = loop_.lock()) loop->cancel(id_);
  }

 private:
  std::weak_ptr<ThreadMainLoop> loop_;
  std::uint64_t id_;
};

std::shared_ptr<ThreadMainLoop> ThreadMainLoop::make() {
  std::shared_ptr<ThreadMainLoop> loop(new ThreadMainLoop());
  std::promise<void> started;
  auto ready = started.get_future();
  loop->thread_ = std::thread([raw = loop.get(), &started] {
    raw->threadID_ = std::this_thread::get_id();
    started.set_value();
    raw->run();
  });
  // The thread uses the local promise by reference, so make must not return earlier. The wait also
  // ensures threadID_ is set before anyone can call isCurrent.
  ready.wait();
  return loop;
}

ThreadMainLoop::~ThreadMainLoop() { stop(); }

void ThreadMainLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  // A thread cannot join itself, so a stop from a callback detaches instead.
  if (std::this_thread::get_id() == thread_.get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void ThreadMainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    // A task refused here is destroyed unrun, so a sync on a stopped loop throws broken_promise
    // and does not hang.
    if (stopping_) return;
    tasks_.push_back(std::move(fn));
  }
  wake_.notify_all();
}

std::unique_ptr<MainLoop::Timer> ThreadMainLoop::repeat(double seconds, std::function<void()> tick) {
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextTimer_++;
    timers_.emplace(id, Entry{period, std::chrono::steady_clock::now() + period,
                              std::make_shared<std::function<void()>>(std::move(tick))});
  }
  wake_.notify_all();
  return std::make_unique<Handle>(weak_from_this(), id);
}

void ThreadMainLoop::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

void ThreadMainLoop::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    auto next = std::chrono::steady_clock::time_point::max();
    std::uint64_t id = 0;
    for (const auto& [key, entry] : timers_) {
      if (entry.due < next) {
        next = entry.due;
        id = key;
      }
    }
    if (next != std::chrono::steady_clock::time_point::max() && next <= std::chrono::steady_clock::now()) {
      auto& entry = timers_.at(id);
      // Counts from the due time, not from now, so ticks do not drift: with period 0.05, due 1.00
      // and a tick lasting until 1.12, those for 1.05 and 1.10 follow at once.
      entry.due += entry.period;
      // The copy keeps the function alive if the tick destroys its own timer.
      auto tick = entry.tick;
      lock.unlock();
      (*tick)();
      lock.lock();
      continue;
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, next);
    }
  }
  // Tasks left behind are dropped outside the lock (they may own objects that post).
  auto left = std::move(tasks_);
  auto timers = std::move(timers_);
  lock.unlock();
}

}  // namespace qx
