#pragma once
// A main loop on a plain thread of its own: a task queue and steady-clock timers, for tests that
// need the model's thread apart from the service's without any toolkit.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/core/Ports.hpp"

namespace qx {

class ThreadMainLoop : public MainLoop, public std::enable_shared_from_this<ThreadMainLoop> {
 public:
  static std::shared_ptr<ThreadMainLoop> make();
  ~ThreadMainLoop() override;  // stops the thread; tasks not yet run are dropped

  void post(std::function<void()> fn) override;
  std::unique_ptr<Timer> repeat(double seconds, std::function<void()> tick) override;
  bool isCurrent() const override { return std::this_thread::get_id() == threadID_; }

  // Runs fn on the loop's thread and waits for its result (not from the loop's thread).
  template <class F>
  auto sync(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto future = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    post([shared] { (*shared)(); });
    return future.get();
  }
  // Stops and joins the thread (idempotent).
  void stop();

 private:
  ThreadMainLoop() = default;
  void run();
  struct Entry {
    std::chrono::steady_clock::duration period{};
    std::chrono::steady_clock::time_point due{};
    std::shared_ptr<std::function<void()>> tick;
  };
  class Handle;
  void cancel(std::uint64_t id);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::uint64_t, Entry> timers_;
  std::uint64_t nextTimer_ = 0;
  bool stopping_ = false;
  std::thread thread_;
  std::thread::id threadID_;
};

}  // namespace qx
