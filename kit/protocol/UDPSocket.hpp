#pragma once
// The kit's plain UDP endpoint. Without a bind address, or with an IPv6 one, one socket
// carries IPv6 and IPv4 (as mapped addresses, reported as 4 bytes); a 4-byte bind address
// makes an IPv4-only socket. Datagrams arrive on the owner's queue; the owner calls send,
// close and setOnDatagram from that queue. The queue must outlive the socket.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/PeerAddress.hpp"

namespace qx {
class Queue;
class ReadSource;

class UDPSocket : public std::enable_shared_from_this<UDPSocket> {
 public:
  using DatagramHandler = std::function<void(Bytes datagram, const PeerAddress& sender)>;

  // Datagrams longer than this arrive cut to it.
  static constexpr std::size_t maxDatagram = 2048;

  // Binds to bind (its own port), or to the wildcard address and a free port. The error is
  // the errno of the failing socket, bind or non-blocking call (generic category). With no
  // bind address on a machine without IPv6, falls back to an IPv4 wildcard socket.
  static std::expected<std::shared_ptr<UDPSocket>, std::error_code> make(std::optional<PeerAddress> bind,
                                                                         Queue& queue);
  ~UDPSocket();  // closes
  UDPSocket(const UDPSocket&) = delete;
  UDPSocket& operator=(const UDPSocket&) = delete;

  // The bound local port, 0 if it could not be read.
  std::uint16_t port() const { return port_; }
  // True for a dual-stack IPv6 socket.
  bool isV6() const { return v6_; }
  bool closed() const { return closed_.load(); }

  // Receives every datagram with its sender; without one, datagrams are dropped.
  void setOnDatagram(DatagramHandler handler);

  // One datagram; silent on failure, after close and for an IPv6 destination on an IPv4
  // socket.
  void send(std::span<const std::uint8_t> datagram, const PeerAddress& to);

  // Stops receiving and closes the descriptor; later calls do nothing.
  void close();

  // The first answer of the system resolver for host and port (any family, UDP).
  static std::optional<PeerAddress> resolve(std::string_view host, std::uint16_t port);
  // "host:port". An IPv6 literal in brackets is returned as it is; an IPv4 literal goes once
  // through the resolver and falls back to itself; a name is split at the last colon.
  static std::optional<PeerAddress> resolve(std::string_view text);

 private:
  UDPSocket(int fd, bool v6, std::uint16_t port);
  void receive();

  const int fd_;
  const bool v6_;
  const std::uint16_t port_;
  std::atomic<bool> closed_{false};
  DatagramHandler onDatagram_;
  std::unique_ptr<ReadSource> source_;
};

}  // namespace qx
