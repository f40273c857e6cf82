#include "platform/dispatch/Timer.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/dispatch/Queue.hpp"

namespace qx {
struct Timer::State : std::enable_shared_from_this<Timer::State> {
  State(Queue& q, double f, double i, std::function<void()> h)
      : queue(q), first(f), interval(i), handler(std::move(h)) {}

  // Each start() and cancel() makes a new generation; work of an older one does nothing.
  std::atomic<std::uint64_t> generation{0};
  Queue& queue;
  const double first;
  const double interval;
  const std::function<void()> handler;
  std::mutex mutex;
  // The one wait of the current generation. Touched on the queue, or anywhere when the
  // queue runs on virtual time.
  std::unique_ptr<Queue::Scheduled> pending;

  // Work that must reach the pending wait runs here at once when it may, else on the queue.
  template <class F>
  static void onQueue(const std::shared_ptr<State>& self, F fn) {
    if (self->queue.isCurrent() || self->queue.virtualTime()) {
      fn(*self);
    } else {
      self->queue.async([self, fn]() mutable { fn(*self); });
    }
  }

  void arm(std::uint64_t gen, double deadline) {
    std::lock_guard lock(mutex);
    if (gen != generation.load()) return;
    if (pending) pending->cancel();
    std::weak_ptr<State> weak = shared_from_this();
    pending = queue.at(deadline, [weak, gen, deadline] {
      if (auto self = weak.lock()) self->fire(gen, deadline);
    });
  }

  void fire(std::uint64_t gen, double deadline) {
    {
      std::lock_guard lock(mutex);
      if (gen != generation.load()) return;
      pending.reset();
    }
    if (handler) handler();
    if (!(interval > 0)) return;  // no repeat without a positive interval
    const double now = queue.now();
    double next = deadline + interval;
    // Late by more than an interval (a busy queue, a suspended process): go on from now
    // instead of firing the missed ones back to back.
    if (now - deadline > interval) next = now + interval;
    arm(gen, next);
  }

  void stop() {
    std::lock_guard lock(mutex);
    if (pending) pending->cancel();
    pending.reset();
  }
};

Timer::Timer(Queue& queue, double first, double interval, double /*leeway*/, std::function<void()> handler)
    : state_(std::make_shared<State>(queue, first, interval, std::move(handler))) {}

Timer::~Timer() { cancel(); }

void Timer::start() {
  const std::uint64_t gen = ++state_->generation;
  const double deadline = state_->queue.now() + state_->first;
  State::onQueue(state_, [gen, deadline](State& s) { s.arm(gen, deadline); });
}

void Timer::cancel() {
  ++state_->generation;
  State::onQueue(state_, [](State& s) { s.stop(); });
}
}  // namespace qx
