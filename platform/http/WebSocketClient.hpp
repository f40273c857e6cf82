#pragma once
// A web-socket client (RFC 6455) on a Queue: ws or wss, whole messages, one connection per
// object. wss verifies the server through a TlsContext; plain ws only to loopback (every address
// the name resolves to must be loopback), otherwise the connection fails. Resolving, connecting
// and both handshakes share one time-out. Messages over maxMessage fail the connection.
//
// Every callback runs on the queue, never inline from a call. Sends made before the handshake
// completes are queued (at most 256 messages or 1 MiB; beyond that the newest is dropped) and
// go out in order once it is open. The end of the connection is reported once, through onEnd;
// after the owner's close() nothing more is reported. The client must be dropped before its
// queue; pending work goes with the queue.
//
//   auto ws = WebSocketClient::connect(url, queue, {
//       .onOpen = [weak] { ... },
//       .onBinary = [weak](std::vector<std::uint8_t> bytes) { ... },
//       .onEnd = [weak](WebSocketClient::End end) { ... }});
//   ws->sendBinary(hello);  // queued until open
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/http/TlsContext.hpp"
#include "platform/http/Url.hpp"

namespace qx {
class Queue;
}

namespace qx::http {

struct WebSocketError {
  enum class Kind : std::uint8_t {
    refusedUrl,       // not ws/wss, or plain ws to a host that is not loopback
    resolveFailed,
    connectFailed,
    tlsFailed,        // handshake or verification
    handshakeFailed,  // the HTTP upgrade was refused or malformed
    timedOut,         // the connection was not open within the time-out
    messageTooLarge,  // a message over maxMessage
    connectionLost,   // a read or write failed, or the stream ended without a close frame
  };
  Kind kind = Kind::connectionLost;
  std::string description;  // never holds the URL's query
};

class WebSocketClient {
 public:
  static constexpr std::chrono::milliseconds defaultConnectTimeout{30'000};
  static constexpr std::size_t defaultMaxMessage = 64 * 1024;
  static constexpr std::size_t maxQueuedMessages = 256;
  static constexpr std::size_t maxQueuedBytes = 1u << 20;
  // After close(), the TCP connection is shut at the latest this long after.
  static constexpr std::chrono::milliseconds closeGrace{5'000};

  // The peer's close frame: its code, 0 when the frame carried none.
  struct ClosedByPeer {
    std::uint16_t code = 0;
  };
  struct Failed {
    WebSocketError error;
  };
  using End = std::variant<ClosedByPeer, Failed>;

  struct Callbacks {
    std::function<void()> onOpen = nullptr;                             // both handshakes done
    std::function<void(std::string)> onText = nullptr;                  // a whole text message
    std::function<void(std::vector<std::uint8_t>)> onBinary = nullptr;  // a whole binary message
    std::function<void(End)> onEnd = nullptr;  // once, unless the owner closed first
  };

  struct Options {
    std::chrono::milliseconds connectTimeout = defaultConnectTimeout;
    std::size_t maxMessage = defaultMaxMessage;
    std::shared_ptr<const TlsContext> tls = nullptr;  // null: TlsContext::process()
  };

  // Starts connecting at once (the work is posted to the queue). A URL that cannot be used ends
  // with Failed{refusedUrl}, posted.
  static std::shared_ptr<WebSocketClient> connect(const Url& url, Queue& queue, Callbacks callbacks,
                                                  Options options);
  static std::shared_ptr<WebSocketClient> connect(const Url& url, Queue& queue, Callbacks callbacks);

  // Drops the connection without a close frame unless close() was called; no callback runs
  // after the destructor has started.
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Queue one message. False when it was dropped: the connection has ended or is closing, or the
  // pre-open queue is full.
  bool sendText(std::string text);
  bool sendBinary(std::vector<std::uint8_t> bytes);

  // Sends a ping; done(true) when a pong arrives, done(false) when the connection ends first or
  // is not open. Always called on the queue, never inline.
  void ping(std::function<void(bool)> done);

  // Sends a close frame with code after what is queued; never blocks. The TCP connection is shut
  // when the peer answers or closeGrace later. No callback runs after this call.
  void close(std::uint16_t code);

  // True between onOpen and the end (or close()).
  bool isOpen() const;

  struct Impl;

 private:
  explicit WebSocketClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qx::http
