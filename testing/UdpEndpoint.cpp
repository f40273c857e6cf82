/*
 * Wraps a UDP socket so that a caller's loop can work with PeerAddress values. toSockaddr and
 * fromSockaddr translate at the kernel boundary, and the constructor reads the bound address back
 * so that address() shows the real port. Each object owns its descriptor, with -1 meaning none.
 */
#include "testing/UdpEndpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qx::testing {

socklen_t toSockaddr(const PeerAddress& a, sockaddr_storage& out) {
  // Clearing comes first because callers pass uninitialised storage; it also leaves the IPv6 flow
  // label and scope ID at 0.
  std::memset(&out, 0, sizeof out);
  if (a.isIPv4()) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(a.port());
    std::memcpy(&in->sin_addr, a.ip().data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(a.port());
  std::memcpy(&in6->sin6_addr, a.ip().data(), 16);
  return sizeof(sockaddr_in6);
}

namespace {

std::optional<PeerAddress> fromSockaddr(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
    return PeerAddress::make(std::span(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4), ntohs(in->sin_port));
  }
  if (s.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
    return PeerAddress::make(std::span(reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr), 16),
                             ntohs(in6->sin6_port));
  }
  return std::nullopt;
}

}  // namespace

UdpEndpoint::UdpEndpoint(const PeerAddress& bind) : address_(bind) {
  fd_ = ::socket(bind.isIPv4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // Asks for 4 MiB each way to ride out bursts. The results are ignored, since the kernel may
  // grant less and the socket still works.
  int size = 4 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_storage s;
  const socklen_t length = toSockaddr(bind, s);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&s), length) != 0) {
    // close may change errno, so the cause is saved first. The descriptor is closed by hand
    // because no destructor runs after a throwing constructor.
    const int e = errno;
    ::close(fd_);
    throw std::runtime_error("bind " + bind.description() + ": " + std::strerror(e));
  }
  socklen_t got = sizeof s;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &got);
  if (auto a = fromSockaddr(s)) address_ = *a;
}

UdpEndpoint UdpEndpoint::loopback() { return UdpEndpoint(*PeerAddress::fromHost("127.0.0.1", 0)); }

UdpEndpoint::~UdpEndpoint() {
  if (fd_ >= 0) ::close(fd_);
}

// The source gives up the descriptor; otherwise both destructors would close it.
UdpEndpoint::UdpEndpoint(UdpEndpoint&& other) noexcept : fd_(other.fd_), address_(other.address_) { other.fd_ = -1; }

bool UdpEndpoint::send(std::span<const std::uint8_t> datagram, const PeerAddress& to) {
  sockaddr_storage s;
  const socklen_t length = toSockaddr(to, s);
  return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&s), length) >= 0;
}

std::optional<std::pair<Bytes, PeerAddress>> UdpEndpoint::receive(std::chrono::microseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // Rounds up to poll's milliseconds: 1500 µs becomes 2 ms and 1 µs becomes 1 ms, while 0 stays a
  // check without waiting.
  const int ms = static_cast<int>((timeout.count() + 999) / 1000);
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    break;
  }
  // Larger than any UDP datagram, so none is cut short. An empty datagram returns an empty buffer
  // with its sender, not nullopt.
  Bytes buffer(65536);
  sockaddr_storage s;
  socklen_t length = sizeof s;
  const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&s), &length);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  auto from = fromSockaddr(s);
  if (!from) return std::nullopt;
  return std::pair{std::move(buffer), *from};
}

// Nothing holds the port after the return, so another socket can take it before the caller binds
// it.
std::uint16_t freeUdpPort() {
  UdpEndpoint e = UdpEndpoint::loopback();
  return e.address().port();
}

}  // namespace qx::testing
