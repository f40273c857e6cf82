#pragma once
// A repeating timer on a queue. The queue must outlive the timer.
#include <functional>
#include <memory>

namespace qx {
class Queue;

class Timer {
 public:
  // After start() the handler runs first `first` seconds later, then every `interval`
  // seconds (once only when interval is not positive). leeway is a hint and may be ignored. A firing late by more than an interval
  // schedules the next one at now + interval (no catch-up bursts).
  Timer(Queue& queue, double first, double interval, double leeway, std::function<void()> handler);
  ~Timer();  // cancels
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // (Re)starts the schedule from now; a running schedule is replaced.
  void start();
  // Idempotent. Once cancel() has returned on the queue the handler does not run again.
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};
}  // namespace qx
