#pragma once
// A labelled serial queue: one thread runs its work one item at a time, in posting order.
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/dispatch/Clock.hpp"

namespace qx {
class Timer;

class Queue {
 public:
  // The thread is named from the first 15 characters of label. Without a clock the queue
  // uses SteadyClock::shared().
  explicit Queue(std::string label, std::shared_ptr<Clock> clock = nullptr);
  // Stops and joins the thread; work not yet run is dropped. Called from the queue's own
  // thread it stops and detaches instead. A handler that throws ends the process, naming
  // the queue.
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& label() const;
  const std::shared_ptr<Clock>& clock() const;
  double now() const { return clock()->now(); }

  // True when called from a handler running on this queue.
  bool isCurrent() const;

  void async(std::move_only_function<void()> fn);
  // Runs fn after the given number of seconds of this queue's clock.
  void after(double seconds, std::move_only_function<void()> fn);

  // Runs fn on the queue and returns its result (or rethrows its exception); inline when
  // already on this queue. Throws std::future_error if the queue is destroyed first.
  template <class F>
  std::invoke_result_t<F&> sync(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if (isCurrent()) return fn();
    std::packaged_task<R()> task([&fn]() -> R { return fn(); });
    auto result = task.get_future();
    async([t = std::move(task)]() mutable { t(); });
    return result.get();
  }

 private:
  friend class Timer;
  friend class ReadSource;
  friend struct QueueAccess;

  // A one-shot at an absolute time of the clock. Call it, and cancel() the result, on the
  // queue (a ManualClock queue may also call it elsewhere).
  class Scheduled {
   public:
    explicit Scheduled(std::move_only_function<void()> cancel) : cancel_(std::move(cancel)) {}
    void cancel() {
      if (cancel_) cancel_();
      cancel_ = nullptr;
    }

   private:
    std::move_only_function<void()> cancel_;
  };
  std::unique_ptr<Scheduled> at(double deadline, std::move_only_function<void()> fn);
  // Runs fn now when on the queue, else posts it.
  void run(std::move_only_function<void()> fn);
  // True when the clock is a ManualClock: at() may then be called from any thread.
  bool virtualTime() const;

  std::shared_ptr<detail::QueueCore> core_;
};
}  // namespace qx
