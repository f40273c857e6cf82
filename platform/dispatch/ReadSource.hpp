#pragma once
// Calls a handler on a queue whenever a descriptor becomes readable. Readiness is
// edge-triggered: the handler must read until EAGAIN/EWOULDBLOCK, or data already waiting
// is reported only when more arrives. The queue must outlive the source.
#include <functional>
#include <memory>

namespace qx {
class Queue;

class ReadSource {
 public:
  // onCancel runs once, on the queue, when the source is cancelled; it owns the
  // descriptor from then on (normally it closes it).
  ReadSource(Queue& queue, int fd, std::function<void()> onReadable, std::function<void()> onCancel);
  ~ReadSource();  // cancels
  ReadSource(const ReadSource&) = delete;
  ReadSource& operator=(const ReadSource&) = delete;

  // Begins watching. Idempotent; does nothing after cancel().
  void start();
  // Idempotent. Stops watching and runs onCancel on the queue (inline when on it).
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};
}  // namespace qx
