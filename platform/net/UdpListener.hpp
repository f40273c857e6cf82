#pragma once
// A UDP listener with one connection object per remote endpoint. One dual-stack socket on
// [::]:port (0.0.0.0 when the machine has no IPv6), or 127.0.0.1 only; replies leave from the
// address each remote wrote to, marked with DSCP EF (TOS 0xB8). create() may run on any
// thread (the socket belongs to that thread's network namespace); start, cancel and destroy it
// on its queue, where every handler runs.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/UdpConnection.hpp"

namespace qx {
class Queue;
}

namespace qx::net {

struct NetError {
  std::string description;
  int error = 0;  // errno
};

class UdpListener {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: any free port
    bool loopbackOnly = false;
  };
  struct Handlers {
    std::function<void(std::uint16_t port)> ready;  // posted after start, never inline
    std::function<void(const NetError&)> failed;    // a receive error; reading stops
    // A datagram from an unknown endpoint, called synchronously: start or cancel it.
    std::function<void(std::shared_ptr<UdpConnection>)> newConnection;
  };

  // Binds the socket: an error here (EADDRINUSE on a fixed port, ...) is "cannot be made".
  static std::expected<std::unique_ptr<UdpListener>, NetError> create(Queue& queue, Options options);

  ~UdpListener();  // cancels
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  void start(Handlers handlers);
  // Closes the socket and cancels every connection. Idempotent.
  void cancel();
  std::uint16_t port() const;
  // How many connections the listener holds now.
  std::size_t connectionCount() const;

  struct Core;  // internal

 private:
  explicit UdpListener(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace qx::net
