#pragma once
// The web socket the rendezvous clients speak over, as a small port: the real one is the
// platform's web-socket client; tests give a scripted one. Every callback runs on the queue the
// socket was made with, never inline from a call, and none after the owner's close().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "kit/protocol/Bytes.hpp"
#include "platform/http/Url.hpp"

namespace qx {
class Queue;

class RendezvousSocket {
 public:
  // The peer's close frame (1005 when it gave no code), or any failure (resolving, connecting,
  // TLS, the upgrade, an oversized message, a lost connection).
  struct ClosedByPeer {
    std::uint16_t code = 0;
    friend bool operator==(const ClosedByPeer&, const ClosedByPeer&) = default;
  };
  struct Failed {
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using End = std::variant<ClosedByPeer, Failed>;

  struct Callbacks {
    std::function<void()> onOpen;
    std::function<void(std::string)> onText;
    std::function<void(Bytes)> onBinary;
    // Once, unless the owner closed first.
    std::function<void(End)> onEnd;
  };
  // Starts connecting at once; a URL it cannot use ends with Failed, posted.
  using Connect = std::function<std::shared_ptr<RendezvousSocket>(const http::Url& url, Queue& queue,
                                                                  Callbacks callbacks)>;

  virtual ~RendezvousSocket() = default;
  // Queued until the socket opens; false when dropped.
  virtual bool sendText(std::string text) = 0;
  virtual bool sendBinary(Bytes bytes) = 0;
  // done(true) on the pong, done(false) when the connection ends first; on the queue.
  virtual void ping(std::function<void(bool)> done) = 0;
  virtual void close(std::uint16_t code) = 0;

  // The platform's web socket, wss verified through the process's TLS context.
  static Connect webSocket();
};

}  // namespace qx
