#pragma once
// Carries the service's events to the main loop: the stream's notifier posts one coalesced drain
// (it never blocks and holds the pump weakly); the drain hands every waiting event, in order, to
// the handler and ends with the stream.
#include <atomic>
#include <functional>
#include <memory>

#include "host/core/Ports.hpp"
#include "kit/service/EventStream.hpp"

namespace qx {

class EventPump : public std::enable_shared_from_this<EventPump> {
 public:
  using Event = HostService::Event;
  using Stream = EventStream<Event>;
  using Handler = std::function<void(const Event&)>;

  // Drains what is already waiting on the next turn, then whatever arrives.
  static std::shared_ptr<EventPump> start(std::shared_ptr<Stream> stream, std::shared_ptr<MainLoop> loop,
                                          Handler handler);
  ~EventPump();  // clears the notifier first
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  bool ended() const { return ended_; }

 private:
  EventPump(std::shared_ptr<Stream> stream, std::weak_ptr<MainLoop> loop, Handler handler);
  static void schedule(const std::weak_ptr<EventPump>& weak);
  void drain();

  const std::shared_ptr<Stream> stream_;
  const std::weak_ptr<MainLoop> loop_;
  const Handler handler_;
  std::atomic<bool> posted_{false};
  bool ended_ = false;
};

}  // namespace qx
