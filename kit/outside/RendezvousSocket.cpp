/*
 * Puts the platform's web-socket client behind the port that the rendezvous clients use. The
 * connect function moves the caller's callbacks into the platform's set, translates the way a
 * connection ended, and returns a wrapper that forwards each call to the client it holds.
 */
#include "kit/outside/RendezvousSocket.hpp"

#include "platform/http/WebSocketClient.hpp"

namespace qx {
namespace {

class WebSocket final : public RendezvousSocket {
 public:
  explicit WebSocket(std::shared_ptr<http::WebSocketClient> client) : client_(std::move(client)) {}
  // Dropping the last reference also ends the connection, even when the owner never called close.
  ~WebSocket() override { client_->close(1001); }
  bool sendText(std::string text) override { return client_->sendText(std::move(text)); }
  bool sendBinary(Bytes bytes) override { return client_->sendBinary(std::move(bytes)); }
  void ping(std::function<void(bool)> done) override { client_->ping(std::move(done)); }
  void close(std::uint16_t code) override { client_->close(code); }

 private:
  std::shared_ptr<http::WebSocketClient> client_;
};

}  // namespace

RendezvousSocket::Connect RendezvousSocket::webSocket() {
  return [](const http::Url& url, Queue& queue, Callbacks callbacks) -> std::shared_ptr<RendezvousSocket> {
    http::WebSocketClient::Callbacks platform;
    platform.onOpen = std::move(callbacks.onOpen);
    platform.onText = std::move(callbacks.onText);
    platform.onBinary = std::move(callbacks.onBinary);
    platform.onEnd = [onEnd = std::move(callbacks.onEnd)](http::WebSocketClient::End end) {
      // The owner may leave onEnd unset, and calling an empty std::function would throw.
      if (!onEnd) return;
      if (const auto* closed = std::get_if<http::WebSocketClient::ClosedByPeer>(&end)) {
        onEnd(ClosedByPeer{closed->code});
      } else {
        onEnd(Failed{});
      }
    };
    return std::make_shared<WebSocket>(http::WebSocketClient::connect(url, queue, std::move(platform)));
  };
}

}  // namespace qx
