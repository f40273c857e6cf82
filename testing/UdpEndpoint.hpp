#pragma once
// A plain blocking UDP socket for test harnesses and benchmarks that drive a client from their
// own loop: bind, send, and receive with a bounded wait. Not for production code.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/PeerAddress.hpp"

namespace qx::testing {

class UdpEndpoint {
 public:
  // Binds to the address (port 0 picks a free one); throws std::runtime_error on failure.
  explicit UdpEndpoint(const PeerAddress& bind);
  // 127.0.0.1 and a free port.
  static UdpEndpoint loopback();
  ~UdpEndpoint();
  UdpEndpoint(UdpEndpoint&& other) noexcept;
  UdpEndpoint& operator=(UdpEndpoint&&) = delete;
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  const PeerAddress& address() const { return address_; }
  int fd() const { return fd_; }

  // False when the kernel refused the datagram (no route, unreachable).
  bool send(std::span<const std::uint8_t> datagram, const PeerAddress& to);
  // The next datagram and its sender, waiting at most timeout.
  std::optional<std::pair<Bytes, PeerAddress>> receive(std::chrono::microseconds timeout);

 private:
  int fd_ = -1;
  PeerAddress address_;
};

// A free UDP port on 127.0.0.1 (bound, read and closed).
std::uint16_t freeUdpPort();

// The socket address of `a`, and its length.
socklen_t toSockaddr(const PeerAddress& a, sockaddr_storage& out);

}  // namespace qx::testing
