/*
 * Exchanges datagrams with one peer over a connected UDP socket driven by the queue's Asio
 * context. open makes the socket at once but keeps a failure for start, which posts it to the
 * failed handler, or posts ready when all went well. Input goes from arm to readable, which hands
 * up datagrams from one reused buffer and then arms again or posts itself. The flags and handlers
 * have no lock, so the calls belong on the queue.
 */
#include "platform/net/UdpClient.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dispatch/AsioAccess.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx::net {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// DSCP fills the upper six bits of the byte: 46 << 2 is 0xB8.
constexpr int kTrafficClass = 0xB8;  // DSCP EF
constexpr int kBufferBytes = 4 << 20;
constexpr std::size_t kDatagramBytes = 65536;
constexpr unsigned kBatch = 64;  // datagrams per turn of the queue

void setOption(int fd, int level, int name, int value) {
  // Best effort: a kernel without one of these still serves.
  ::setsockopt(fd, level, name, &value, sizeof value);
}

bool isLoopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
  }
  return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

// The peer as a socket address; 0 or an errno.
int peerAddress(const UdpClient::Peer& peer, sockaddr_storage& out, socklen_t& length) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // Numeric only, so no name lookup can block here; a host such as "localhost" gives EINVAL.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(peer.port);
  if (peer.host.empty() || ::getaddrinfo(peer.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return EINVAL;
  }
  std::memcpy(&out, found->ai_addr, found->ai_addrlen);
  length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return 0;
}

}  // namespace

struct UdpClient::Core : std::enable_shared_from_this<UdpClient::Core> {
  Queue& queue;
  udp::socket socket;
  // The descriptor that socket owns, kept for direct system calls; -1 when none was made or it is
  // closed, which the other methods test first.
  int fd = -1;
  int error = 0;  // why no socket exists
  bool started = false;
  bool cancelled = false;
  bool delivering = false;  // a datagram handler is running: handlers stay until it returns
  Handlers handlers;
  // Reused for each datagram, so the span a handler gets holds good only during that call.
  std::vector<std::uint8_t> buffer;

  explicit Core(Queue& q) : queue(q), socket(asioContext(q)) {}

  // Each failure leaves error set and fd at -1, with any descriptor made so far closed again.
  void make(const Peer& peer, Options options) {
    sockaddr_storage remote{};
    socklen_t remoteLength = 0;
    if ((error = peerAddress(peer, remote, remoteLength)) != 0) return;
    if (options.loopbackOnly && !isLoopback(remote)) {
      error = ENETUNREACH;
      return;
    }
    const int family = remote.ss_family;
    const int s = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
      error = errno;
      return;
    }
    if (family == AF_INET) {
      setOption(s, IPPROTO_IP, IP_TOS, kTrafficClass);
    } else {
      setOption(s, IPPROTO_IPV6, IPV6_TCLASS, kTrafficClass);
    }
    // Above the system's limit only with the privilege to force it.
    if (::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &kBufferBytes, sizeof kBufferBytes) != 0) {
      setOption(s, SOL_SOCKET, SO_RCVBUF, kBufferBytes);
    }
    // The local end is tied to loopback too. Its port stays 0, so the kernel picks one.
    if (options.loopbackOnly) {
      sockaddr_storage local{};
      socklen_t localLength = 0;
      if (family == AF_INET) {
        auto& a = reinterpret_cast<sockaddr_in&>(local);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        localLength = sizeof a;
      } else {
        auto& a = reinterpret_cast<sockaddr_in6&>(local);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        localLength = sizeof a;
      }
      if (::bind(s, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
        error = errno;
        ::close(s);
        return;
      }
    }
    int connected;
    // On UDP this sends nothing: it fixes the peer, so the kernel passes on datagrams from that
    // address alone and reports its refusals to this socket.
    while ((connected = ::connect(s, reinterpret_cast<sockaddr*>(&remote), remoteLength)) != 0 && errno == EINTR) {
    }
    if (connected != 0) {
      error = errno;
      ::close(s);
      return;
    }
    boost::system::error_code ec;
    // From here on the Asio object owns the descriptor; only a failed assign leaves it to be
    // closed by hand.
    socket.assign(family == AF_INET ? udp::v4() : udp::v6(), s, ec);
    if (ec) {
      error = ec.value();
      ::close(s);
      return;
    }
    fd = s;
    buffer.resize(kDatagramBytes);
  }

  void close() {
    if (fd < 0) return;
    boost::system::error_code ignored;
    socket.close(ignored);
    fd = -1;
  }

  void fail(int e) {
    close();
    if (cancelled) return;
    // Copied because the handler may cancel, which empties handlers while it runs.
    auto failed = handlers.failed;
    if (failed) failed(e);
  }

  void arm() {
    if (fd < 0) return;
    // One wait gives one call, so readable must arm again. The weak pointer keeps a pending wait
    // from holding Core alive, and closing the socket ends the wait with an error.
    socket.async_wait(udp::socket::wait_read, [weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec || self->fd < 0) return;
      self->readable();
    });
  }

  void readable() {
    auto keep = shared_from_this();  // a handler may drop the owner meanwhile
    unsigned handled = 0;
    while (fd >= 0 && handled < kBatch) {
      iovec vector{buffer.data(), buffer.size()};
      msghdr header{};
      header.msg_iov = &vector;
      header.msg_iovlen = 1;
      // recvmsg, as its flags tell whether a datagram was cut. A result of 0 is an empty datagram,
      // not an end, and is handed up as such.
      const ssize_t got = ::recvmsg(fd, &header, MSG_DONTWAIT);
      if (got < 0) {
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EAGAIN || e == EWOULDBLOCK) {
          arm();
          return;
        }
        // Left by an earlier send the peer did not take. Counted like a datagram so that a run of
        // them still gives up the queue's turn.
        if (e == ECONNREFUSED || e == EHOSTUNREACH) {
          ++handled;  // the error is consumed; keep listening
          continue;
        }
        fail(e);
        return;
      }
      ++handled;
      if ((header.msg_flags & MSG_TRUNC) != 0) continue;
      if (!handlers.datagram) continue;
      // While this is set, cancel leaves handlers alone, since clearing them would destroy the
      // function being run; they are dropped right after it returns.
      delivering = true;
      handlers.datagram(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
      delivering = false;
      if (cancelled) handlers = {};
    }
    if (fd < 0) return;
    // Readiness is edge-triggered: with datagrams still waiting no new edge comes, so the next
    // batch runs after the other work queued meanwhile.
    asio::post(asioContext(queue), [weak = weak_from_this()] {
      auto self = weak.lock();
      if (self && self->fd >= 0) self->readable();
    });
  }

  void send(std::span<const std::uint8_t> datagram) {
    if (fd < 0) return;
    // Any other failure, such as a full send buffer, loses the datagram silently, as UDP may
    // anyway.
    while (::send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }
};

// Does not return null on failure: the caller learns of it through the failed handler after start.
std::unique_ptr<UdpClient> UdpClient::open(const Peer& peer, Options options, Queue& queue) {
  auto core = std::make_shared<Core>(queue);
  core->make(peer, options);
  return std::unique_ptr<UdpClient>(new UdpClient(std::move(core)));
}

UdpClient::UdpClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

UdpClient::~UdpClient() { cancel(); }

void UdpClient::start(Handlers handlers) {
  if (core_->started || core_->cancelled) return;
  core_->started = true;
  core_->handlers = std::move(handlers);
  // Posted so that no handler runs inside start. A cancel before its turn means neither handler is
  // called.
  asio::post(asioContext(core_->queue), [weak = std::weak_ptr(core_)] {
    auto core = weak.lock();
    if (!core || core->cancelled) return;
    if (core->fd < 0) {
      if (auto failed = core->handlers.failed) failed(core->error);
      return;
    }
    if (auto ready = core->handlers.ready) ready();
  });
  core_->arm();
}

void UdpClient::send(std::span<const std::uint8_t> datagram) {
  if (!core_->cancelled) core_->send(datagram);
}

void UdpClient::sendThenCancel(std::span<const std::uint8_t> datagram) {
  // The send call has handed the datagram to the kernel, or dropped it, before the socket is
  // closed.
  send(datagram);
  cancel();
}

void UdpClient::cancel() {
  if (core_->cancelled) return;
  core_->cancelled = true;
  // Frees what the handlers captured at once, unless one is delivering; readable then does it.
  if (!core_->delivering) core_->handlers = {};
  core_->close();
}

bool UdpClient::isCancelled() const { return core_->cancelled; }

}  // namespace qx::net
