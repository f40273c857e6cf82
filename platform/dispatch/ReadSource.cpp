/*
 * Watches a descriptor through one-shot Asio waits on the queue's context, each armed again after
 * the handler returns. start() and cancel() go over to the queue when called elsewhere, so the
 * descriptor is set up and taken down on one thread, while the atomic flag makes a cancel count at
 * once. Posted work holds the shared State, so it can still finish after the ReadSource is gone.
 */
#include "platform/dispatch/ReadSource.hpp"

#include <atomic>
#include <optional>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/dispatch/AsioAccess.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx {
struct ReadSource::State : std::enable_shared_from_this<ReadSource::State> {
  State(Queue& q, int f, std::function<void()> r, std::function<void()> c)
      : queue(q), fd(f), onReadable(std::move(r)), onCancel(std::move(c)) {}

  Queue& queue;
  const int fd;
  std::function<void()> onReadable;
  std::function<void()> onCancel;
  std::atomic<bool> cancelled{false};
  // Only touched on the queue.
  std::optional<boost::asio::posix::stream_descriptor> descriptor;

  void watch() {
    if (cancelled.load() || !descriptor) return;
    // Weak, so that a wait which may never complete does not keep the State alive.
    std::weak_ptr<State> weak = shared_from_this();
    descriptor->async_wait(boost::asio::posix::descriptor_base::wait_read,
                           [weak](const boost::system::error_code& ec) {
                             auto self = weak.lock();
                             // The error covers a wait aborted by finish(); the flag covers a
                             // completion that was already queued when cancel() was called.
                             if (!self || ec || self->cancelled.load()) return;
                             if (self->onReadable) self->onReadable();
                             // Re-armed before the loop polls again, so no edge is missed.
                             self->watch();
                           });
  }

  void begin() {
    // A second start() finds the descriptor set, and a cancel() that overtook the posted begin()
    // is seen in the flag.
    if (cancelled.load() || descriptor) return;
    descriptor.emplace(asioContext(queue), fd);
    watch();
  }

  void finish() {
    if (descriptor) {
      boost::system::error_code ignored;
      descriptor->cancel(ignored);
      // Hand the descriptor back without closing it: closing is the cancel handler's job.
      (void)descriptor->release();
      descriptor.reset();
    }
    onReadable = nullptr;
    auto handler = std::move(onCancel);
    onCancel = nullptr;
    if (handler) handler();
  }
};

ReadSource::ReadSource(Queue& queue, int fd, std::function<void()> onReadable, std::function<void()> onCancel)
    : state_(std::make_shared<State>(queue, fd, std::move(onReadable), std::move(onCancel))) {}

ReadSource::~ReadSource() { cancel(); }

void ReadSource::start() {
  if (state_->cancelled.load()) return;
  if (state_->queue.isCurrent()) {
    state_->begin();
  } else {
    state_->queue.async([self = state_] { self->begin(); });
  }
}

void ReadSource::cancel() {
  // The exchange lets one caller through, so the destructor's cancel() after an explicit one does
  // not run finish() again.
  if (state_->cancelled.exchange(true)) return;
  if (state_->queue.isCurrent()) {
    state_->finish();
  } else {
    state_->queue.async([self = state_] { self->finish(); });
  }
}
}  // namespace qx
