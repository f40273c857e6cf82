#include "kit/outside/RendezvousSocket.hpp"

#include "platform/dispatch/Queue.hpp"

namespace qx {
namespace {

// Stands in until the platform's web socket is wired: ends at once, posted.
class UnavailableSocket final : public RendezvousSocket {
 public:
  bool sendText(std::string) override { return false; }
  bool sendBinary(Bytes) override { return false; }
  void ping(std::function<void(bool)> done) override { done(false); }
  void close(std::uint16_t) override { closed = true; }
  bool closed = false;
};

}  // namespace

RendezvousSocket::Connect RendezvousSocket::webSocket() {
  return [](const http::Url&, Queue& queue, Callbacks callbacks) -> std::shared_ptr<RendezvousSocket> {
    auto socket = std::make_shared<UnavailableSocket>();
    std::weak_ptr<UnavailableSocket> weak = socket;
    queue.async([weak, onEnd = std::move(callbacks.onEnd)] {
      auto self = weak.lock();
      if (self && !self->closed && onEnd) onEnd(Failed{});
    });
    return socket;
  };
}

}  // namespace qx
