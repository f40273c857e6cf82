#pragma once
// A single-consumer stream: the producer pushes, the consumer blocks in next() until a value
// comes or the stream is finished and drained. It keeps every value, or (newestOnly) only the
// newest unread one, so that a slow reader sees the current value instead of a backlog.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace qx {

enum class StreamPolicy : std::uint8_t { keepAll, newestOnly };

template <class T>
class EventStream {
 public:
  explicit EventStream(StreamPolicy policy = StreamPolicy::keepAll) : policy_(policy) {}
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Ignored once finished. With newestOnly it replaces a value not yet read.
  void push(T value) {
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      if (policy_ == StreamPolicy::newestOnly) values_.clear();
      values_.push_back(std::move(value));
      notify = notifier_;
    }
    ready_.notify_all();
    if (notify) notify();
  }

  void finish() {
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      notify = notifier_;
    }
    ready_.notify_all();
    if (notify) notify();
  }

  // The next value; nullopt once finished and drained.
  std::optional<T> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !values_.empty() || finished_; });
    return take();
  }

  // The next value within timeout; nullopt on timeout or once finished and drained.
  template <class Rep, class Period>
  std::optional<T> nextFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return !values_.empty() || finished_; });
    return take();
  }

  // A value already waiting, without blocking.
  std::optional<T> poll() {
    std::lock_guard lock(mutex_);
    return take();
  }

  StreamPolicy policy() const { return policy_; }
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // Called (outside the lock, on the producer's thread) after every push and at finish, so an
  // app can wake its own loop.
  void setNotifier(std::function<void()> notifier) {
    std::lock_guard lock(mutex_);
    notifier_ = std::move(notifier);
  }

 private:
  std::optional<T> take() {
    if (values_.empty()) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

  const StreamPolicy policy_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> values_;
  bool finished_ = false;
  std::function<void()> notifier_;
};

}  // namespace qx
