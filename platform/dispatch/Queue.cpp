/*
 * Runs a queue as one thread inside an io_context's loop. Queue and thread share the core, and
 * posted work, inline work and expired timers all go through invoke(), so an escaping exception
 * ends the process whichever way the work came. A thread-local pointer tells whether the caller is
 * already on the queue, which decides between running inline and posting. Timed work goes through
 * at(), which registers it with a ManualClock or makes an Asio timer on the same context.
 */
#include "platform/dispatch/Queue.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/dispatch/AsioAccess.hpp"
#include "platform/dispatch/QueueCore.hpp"

namespace qx {
namespace detail {
namespace {
thread_local const QueueCore* currentCore = nullptr;
}

// The work guard keeps io.run() from returning while the queue is idle; without it the thread
// could end before the first post.
QueueCore::QueueCore(std::string label_, std::shared_ptr<Clock> clock_)
    : label(std::move(label_)), clock(std::move(clock_)), work(boost::asio::make_work_guard(io)) {}

bool QueueCore::isCurrent() const { return currentCore == this; }

void QueueCore::post(std::move_only_function<void()> fn) {
  // The raw this is enough: the handler is stored in io, a member of this core, and the thread
  // running it holds the core.
  boost::asio::post(io, [this, fn = std::move(fn)]() mutable { invoke(fn); });
}

void QueueCore::invoke(std::move_only_function<void()>& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "queue \"%s\": handler threw: %s\n", label.c_str(), e.what());
    std::fflush(stderr);
    std::terminate();
  } catch (...) {
    std::fprintf(stderr, "queue \"%s\": handler threw a non-standard exception\n", label.c_str());
    std::fflush(stderr);
    std::terminate();
  }
}
}  // namespace detail

Queue::Queue(std::string label, std::shared_ptr<Clock> clock) {
  if (!clock) clock = SteadyClock::shared();
  core_ = std::make_shared<detail::QueueCore>(std::move(label), std::move(clock));
  // The thread keeps the core alive, so a queue destroyed from its own thread can detach.
  core_->thread = std::thread([core = core_] {
    // Linux allows 15 characters and a terminator, and refuses a longer name instead of cutting
    // it.
    pthread_setname_np(pthread_self(), core->label.substr(0, 15).c_str());
    detail::currentCore = core.get();
    core->io.run();
    detail::currentCore = nullptr;
  });
}

Queue::~Queue() {
  core_->work.reset();
  // Resetting the guard alone would let run() work through everything still queued; stop() makes
  // it return after the handler in progress.
  core_->io.stop();
  if (core_->isCurrent()) {
    core_->thread.detach();
  } else {
    core_->thread.join();
  }
}

const std::string& Queue::label() const { return core_->label; }

const std::shared_ptr<Clock>& Queue::clock() const { return core_->clock; }

bool Queue::isCurrent() const { return core_->isCurrent(); }

void Queue::async(std::move_only_function<void()> fn) { core_->post(std::move(fn)); }

void Queue::run(std::move_only_function<void()> fn) {
  if (isCurrent()) {
    core_->invoke(fn);
  } else {
    core_->post(std::move(fn));
  }
}

bool Queue::virtualTime() const { return dynamic_cast<ManualClock*>(core_->clock.get()) != nullptr; }

void Queue::after(double seconds, std::move_only_function<void()> fn) {
  // Taken before any post, so time spent waiting in the queue counts towards the delay: after(2.0)
  // called at 10.0 and reached at 10.5 waits only 1.5 more.
  const double deadline = now() + seconds;
  // Virtual deadlines are registered at once so that the next advance() sees them; Asio
  // timers are made on the queue's own thread.
  if (isCurrent() || virtualTime()) {
    (void)at(deadline, std::move(fn));
  } else {
    core_->post([this, deadline, fn = std::move(fn)]() mutable { (void)at(deadline, std::move(fn)); });
  }
}

std::unique_ptr<Queue::Scheduled> Queue::at(double deadline, std::move_only_function<void()> fn) {
  if (auto manual = std::dynamic_pointer_cast<ManualClock>(core_->clock)) {
    const auto id = manual->schedule(deadline, core_, std::move(fn));
    return std::make_unique<Scheduled>([weak = std::weak_ptr<ManualClock>(manual), id] {
      if (auto clock = weak.lock()) clock->unschedule(id);
    });
  }
  // Any other clock is taken as real time (only on the queue's thread): wait the remaining duration on steady_clock.
  const double delay = deadline - core_->clock->now();
  auto when = std::chrono::steady_clock::now();
  // A deadline already past leaves the expiry at the present moment, so fn still runs from the
  // loop and not inside at().
  if (delay > 0) when += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay));
  // The timer lives in its own completion handler.
  auto timer = std::make_shared<boost::asio::steady_timer>(core_->io, when);
  std::weak_ptr<boost::asio::steady_timer> weak = timer;
  timer->async_wait([core = core_.get(), timer, fn = std::move(fn)](const boost::system::error_code& ec) mutable {
    // A cancelled wait completes with an error code, and fn is then dropped unrun.
    if (!ec) core->invoke(fn);
  });
  // Only an explicit cancel() stops the timer. Destroying the Scheduled does not, which is why
  // after() can discard it. The weak pointer finds nothing once the timer has completed.
  return std::make_unique<Scheduled>([weak = std::move(weak)] {
    if (auto t = weak.lock()) t->cancel();
  });
}

boost::asio::io_context& QueueAccess::context(Queue& queue) { return queue.core_->io; }
}  // namespace qx
