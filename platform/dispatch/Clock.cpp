/*
 * Gives queues their time, either from the real steady clock or from a virtual one that moves only
 * when told. The virtual clock keeps its waiting work in two maps that change together under one
 * mutex: pending_ orders it by deadline and id, and deadlines_ finds the deadline of an id so that
 * unschedule() can build the key. advance() takes each due entry out under that mutex but runs it
 * with the mutex released, so a firing may itself read the time, schedule or unschedule.
 */
#include "platform/dispatch/Clock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include "platform/dispatch/QueueCore.hpp"

namespace qx {
namespace {
std::uint64_t toNs(double seconds) {
  // Written as a negated test so that NaN gives 0 too, along with zero and negative times; none of
  // them reaches the unsigned cast.
  if (!(seconds > 0)) return 0;
  return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
}
}  // namespace

double SteadyClock::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t SteadyClock::nowNs() const {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::shared_ptr<SteadyClock> SteadyClock::shared() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

ManualClock::ManualClock(double start) : now_(start) {}

ManualClock::~ManualClock() = default;

double ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::uint64_t ManualClock::nowNs() const { return toNs(now()); }

void ManualClock::set(double t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

std::uint64_t ManualClock::schedule(double deadline, std::weak_ptr<detail::QueueCore> queue,
                                    std::move_only_function<void()> fn) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextId_++;
  pending_.emplace(std::pair{deadline, id}, Entry{std::move(queue), std::move(fn)});
  deadlines_.emplace(id, deadline);
  return id;
}

void ManualClock::unschedule(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = deadlines_.find(id);
  // advance() removes an entry before running it, so cancelling work that has already fired ends
  // here.
  if (found == deadlines_.end()) return;
  pending_.erase(std::pair{found->second, id});
  deadlines_.erase(found);
}

void ManualClock::advance(double dt) {
  double target;
  {
    std::lock_guard lock(mutex_);
    // A negative dt counts as zero: only set() can turn the time back.
    target = now_ + std::max(dt, 0.0);
  }
  for (;;) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      auto first = pending_.begin();
      if (first == pending_.end() || first->first.first > target) {
        now_ = std::max(now_, target);
        return;
      }
      // Work found overdue after set() runs at the current time, never in the past.
      now_ = std::max(now_, first->first.first);
      deadlines_.erase(first->first.second);
      entry = std::move(first->second);
      pending_.erase(first);
    }
    std::future<void> done;
    {
      auto core = entry.queue.lock();
      if (!core) continue;
      // Posting and waiting here would block the very thread that has to run the firing.
      if (core->isCurrent()) {
        core->invoke(entry.fn);
        continue;
      }
      std::promise<void> promise;
      done = promise.get_future();
      // The queue holds the promise: if it is destroyed before running the firing, the
      // promise breaks and the wait below ends. Our reference to it is dropped first.
      core->post([fn = std::move(entry.fn), p = std::move(promise)]() mutable {
        fn();
        p.set_value();
      });
    }
    // Waiting before the next turn lets the loop see whatever this firing scheduled or cancelled.
    done.wait();
  }
}
}  // namespace qx
