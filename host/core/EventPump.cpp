#include "host/core/EventPump.hpp"

namespace qx {

EventPump::EventPump(std::shared_ptr<Stream> stream, std::weak_ptr<MainLoop> loop, Handler handler)
    : stream_(std::move(stream)), loop_(std::move(loop)), handler_(std::move(handler)) {}

std::shared_ptr<EventPump> EventPump::start(std::shared_ptr<Stream> stream, std::shared_ptr<MainLoop> loop,
                                            Handler handler) {
  std::shared_ptr<EventPump> pump(new EventPump(std::move(stream), loop, std::move(handler)));
  std::weak_ptr<EventPump> weak = pump;
  pump->stream_->setNotifier([weak] { schedule(weak); });
  schedule(weak);
  return pump;
}

EventPump::~EventPump() { stream_->setNotifier(nullptr); }

void EventPump::schedule(const std::weak_ptr<EventPump>& weak) {
  auto self = weak.lock();
  if (!self) return;
  // One drain in flight at a time: later pushes are taken by it.
  if (self->posted_.exchange(true)) return;
  auto loop = self->loop_.lock();
  if (!loop) return;
  loop->post([weak] {
    if (auto pump = weak.lock()) pump->drain();
  });
}

void EventPump::drain() {
  posted_.store(false);
  if (ended_) return;
  std::weak_ptr<EventPump> weak = weak_from_this();
  while (true) {
    auto event = stream_->poll();
    if (!event) {
      // Nothing is pushed after the finish, so an empty poll after it is the end.
      if (!stream_->finished()) return;
      event = stream_->poll();
      if (!event) {
        ended_ = true;
        stream_->setNotifier(nullptr);
        return;
      }
    }
    handler_(*event);
    // The handler may have ended the pump's owner.
    if (weak.expired()) return;
  }
}

}  // namespace qx
