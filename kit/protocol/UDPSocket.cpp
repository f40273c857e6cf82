/*
 * Wraps one non-blocking UDP descriptor whose datagrams are read on a caller's queue and passed to
 * a handler. make opens and binds the descriptor, then gives it to a ReadSource; each readiness
 * event leads to receive, which drains the socket. Outgoing addresses go through v6Address or
 * v4Address, chosen by the socket's family. closed_ ties the paths together: receive and send
 * check it, and close sets it once before cancelling the source. The resolve functions use no
 * socket.
 */
#include "kit/protocol/UDPSocket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "kit/protocol/Net.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/ReadSource.hpp"

namespace qx {
namespace {
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// The sender of a received datagram or a resolver answer; nothing for other families.
std::optional<PeerAddress> fromSockaddr(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    return PeerAddress::make({reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr), 16}, ntohs(in6.sin6_port));
  }
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    return PeerAddress::make({reinterpret_cast<const std::uint8_t*>(&in.sin_addr), 4}, ntohs(in.sin_port));
  }
  return std::nullopt;
}

sockaddr_in6 v6Address(const PeerAddress& address) {
  sockaddr_in6 out{};
  out.sin6_family = AF_INET6;
  out.sin6_port = htons(address.port());
  auto* bytes = reinterpret_cast<std::uint8_t*>(&out.sin6_addr);
  const auto ip = address.ip();
  if (ip.size() == 4) {
    // ::ffff:a.b.c.d
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    std::copy(ip.begin(), ip.end(), bytes + 12);
  } else {
    std::copy(ip.begin(), ip.end(), bytes);
  }
  return out;
}

// Copies the whole address into a 4-byte field, so it must be IPv4: make picks AF_INET with a bind
// address only when that has 4 bytes, and send drops 16-byte destinations first.
sockaddr_in v4Address(const PeerAddress& address) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(address.port());
  std::copy(address.ip().begin(), address.ip().end(), reinterpret_cast<std::uint8_t*>(&out.sin_addr));
  return out;
}

// Creates, configures and binds; on failure nothing is left open.
std::expected<int, std::error_code> openSocket(int family, const std::optional<PeerAddress>& bind) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::unexpected(lastError());
  // Option failures are not fatal: the socket still works without them.
  // Video arrives in bursts (a key frame is hundreds of datagrams); the default buffer loses the
  // end of one whenever the reader falls behind for a moment.
  const int buffer = 4 << 20;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // IPV6_V6ONLY has to be cleared before bind; where a system defaults it to on, the socket would
  // otherwise miss IPv4 traffic.
  if (family == AF_INET6) {
    const int off = 0;
    (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  } else {
    const int tos = 0xB8;  // DSCP 46, expedited forwarding
    (void)::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  }
  int result;
  if (family == AF_INET6) {
    // Left zeroed, this is the wildcard address with port 0, which makes the kernel pick a free
    // port.
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    if (bind) local = v6Address(*bind);
    result = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  } else {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind) local = v4Address(*bind);
    result = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  }
  if (result == 0) {
    // receive reads until the socket reports nothing left, so a blocking descriptor would hang the
    // queue there. The existing flags are read first so that setting O_NONBLOCK keeps them.
    const int flags = ::fcntl(fd, F_GETFL);
    result = flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  if (result != 0) {
    // Saved before close, which may change errno.
    const auto error = lastError();
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}
}  // namespace

UDPSocket::UDPSocket(int fd, bool v6, std::uint16_t port) : fd_(fd), v6_(v6), port_(port) {}

std::expected<std::shared_ptr<UDPSocket>, std::error_code> UDPSocket::make(std::optional<PeerAddress> bind,
                                                                           Queue& queue) {
  bool v6 = !(bind && bind->ip().size() == 4);
  auto fd = openSocket(v6 ? AF_INET6 : AF_INET, bind);
  if (!fd && !bind && fd.error() == std::errc::address_family_not_supported) {
    // IPv6 switched off: an IPv4 wildcard socket still reaches outside.
    v6 = false;
    fd = openSocket(AF_INET, bind);
  }
  if (!fd) return std::unexpected(fd.error());

  sockaddr_storage local{};
  socklen_t length = sizeof local;
  std::uint16_t port = 0;
  // With port 0 requested, the kernel's choice has to be read back. A failure here leaves 0 and
  // does not fail make.
  if (::getsockname(*fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    if (auto address = fromSockaddr(local)) port = address->port();
  }

  std::shared_ptr<UDPSocket> socket(new UDPSocket(*fd, v6, port));
  // The socket owns source_, which holds this callback; a strong reference would form a cycle and
  // the destructor would never run.
  std::weak_ptr<UDPSocket> weak = socket;
  const int descriptor = *fd;
  // The cancel handler captures the bare descriptor number, so it does not need the socket object
  // to exist when it runs.
  socket->source_ = std::make_unique<ReadSource>(
      queue, descriptor,
      [weak] {
        // self keeps the socket alive through the pass, even if the handler drops the last outside
        // reference.
        if (auto self = weak.lock()) self->receive();
      },
      [descriptor] { ::close(descriptor); });
  socket->source_->start();
  return socket;
}

UDPSocket::~UDPSocket() { close(); }

// onDatagram_ has no lock, so this must run on the queue that runs receive.
void UDPSocket::setOnDatagram(DatagramHandler handler) { onDatagram_ = std::move(handler); }

void UDPSocket::receive() {
  std::array<std::uint8_t, maxDatagram> buffer;
  // Checked on each turn because the handler may call close in the middle of a pass.
  while (!closed_.load()) {
    sockaddr_storage from{};
    // recvfrom overwrites length with the sender's size, so it is reset for each call.
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // drained (EAGAIN) or failed: the source fires again on the next arrival
    }
    // An empty datagram ends nothing: the ones behind it are read in this same pass, since
    // edge-triggered readiness would not report them again until more arrive.
    if (n == 0) continue;
    auto sender = fromSockaddr(from);
    if (!sender || !onDatagram_) continue;
    onDatagram_(Bytes(buffer.begin(), buffer.begin() + n), *sender);
  }
}

void UDPSocket::send(std::span<const std::uint8_t> datagram, const PeerAddress& to) {
  if (closed_.load()) return;
  if (!v6_ && to.ip().size() == 16) return;
  if (v6_) {
    const auto destination = v6Address(to);
    (void)::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  } else {
    const auto destination = v4Address(to);
    (void)::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  }
}

void UDPSocket::close() {
  // exchange lets just the first caller through, so the destructor does not cancel again after an
  // explicit close.
  if (closed_.exchange(true)) return;
  // The source's cancel handler closes the descriptor once it has stopped watching it.
  if (source_) source_->cancel();
}

std::optional<PeerAddress> UDPSocket::resolve(std::string_view host, std::uint16_t port) {
  // c_str() below would end at the NUL, and the host would resolve as the shorter name before it.
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG | AI_V4MAPPED;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* answers = nullptr;
  const std::string node(host);
  const std::string service = std::to_string(port);
  if (::getaddrinfo(node.c_str(), service.c_str(), &hints, &answers) != 0 || answers == nullptr) return std::nullopt;
  std::optional<PeerAddress> result;
  if (answers->ai_addr && answers->ai_addrlen <= sizeof(sockaddr_storage)) {
    sockaddr_storage storage{};
    std::memcpy(&storage, answers->ai_addr, answers->ai_addrlen);
    result = fromSockaddr(storage);
  }
  ::freeaddrinfo(answers);
  return result;
}

std::optional<PeerAddress> UDPSocket::resolve(std::string_view text) {
  if (auto literal = PeerAddress::parse(text)) {
    if (literal->ip().size() == 16) return literal;
    if (auto looked = resolve(literal->ipText(), literal->port())) return looked;
    return literal;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parsePort(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return resolve(text.substr(0, colon), *port);
}

}  // namespace qx
