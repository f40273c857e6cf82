#pragma once
// Avahi's event-loop interface on a Queue: descriptor watches and timeouts run as Asio work on
// the queue's thread, so Avahi callbacks share the owner's thread and need no locks. Make, use
// and destroy it on the queue, after every Avahi object that uses it is freed.
#include <avahi-common/watch.h>

#include <memory>

namespace qx {
class Queue;
}

namespace qx::mdns {

class AsioAvahiPoll {
 public:
  explicit AsioAvahiPoll(Queue& queue);
  ~AsioAvahiPoll();
  AsioAvahiPoll(const AsioAvahiPoll&) = delete;
  AsioAvahiPoll& operator=(const AsioAvahiPoll&) = delete;

  const AvahiPoll* api() const { return &api_; }

  struct State;

 private:
  AvahiPoll api_{};
  std::shared_ptr<State> state_;
};

}  // namespace qx::mdns
