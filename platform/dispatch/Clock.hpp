#pragma once
// Monotonic time for queues and timers. Queues read time through a Clock so that tests can
// replace it with a ManualClock and drive timers without sleeping.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace qx {
namespace detail {
struct QueueCore;
}

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds of the monotonic clock.
  virtual double now() const = 0;
  // Nanoseconds of the same clock.
  virtual std::uint64_t nowNs() const = 0;
};

// std::chrono::steady_clock (CLOCK_MONOTONIC).
class SteadyClock final : public Clock {
 public:
  double now() const override;
  std::uint64_t nowNs() const override;
  // The one instance queues use when given no clock.
  static std::shared_ptr<SteadyClock> shared();
};

// Virtual time. after() and Timer on a queue made with a ManualClock fire only inside
// advance(), called from the test's own thread; called from a handler on a queue using this
// clock, it runs that queue's firings inline (a benchmark driving ticks back to back).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 0.0);
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  double now() const override;
  std::uint64_t nowNs() const override;

  // Moves the time to t without firing anything; work that became due fires on the next
  // advance(), once, at the time it is found due.
  void set(double t);
  // Walks deadline by deadline up to now() + dt: for each due firing in deadline order the
  // time becomes that deadline, the firing runs on its queue and is waited for; firings
  // scheduled meanwhile take part. Then the time becomes the target.
  void advance(double dt);

 private:
  friend class Queue;
  struct Entry {
    std::weak_ptr<detail::QueueCore> queue;
    std::move_only_function<void()> fn;
  };
  std::uint64_t schedule(double deadline, std::weak_ptr<detail::QueueCore> queue,
                         std::move_only_function<void()> fn);
  void unschedule(std::uint64_t id);

  mutable std::mutex mutex_;
  double now_;
  std::uint64_t nextId_ = 1;
  // Keyed by (deadline, id): equal deadlines fire in scheduling order.
  std::map<std::pair<double, std::uint64_t>, Entry> pending_;
  std::map<std::uint64_t, double> deadlines_;
};
}  // namespace qx
