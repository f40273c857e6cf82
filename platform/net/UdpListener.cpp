#include "platform/net/UdpListener.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>

#include "platform/dispatch/AsioAccess.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx::net {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr int kTrafficClass = 0xB8;  // DSCP EF
constexpr int kPriority = 6;
constexpr int kBufferBytes = 4 << 20;
constexpr std::size_t kMaxQueued = 64;
constexpr std::size_t kDatagramBytes = 65536;
constexpr unsigned kBatch = 16;
constexpr unsigned kMaxPerWake = 256;  // then other work on the queue gets its turn

std::atomic<std::uint64_t> nextConnectionId{1};

// The remote in one form for both families: IPv6 (v4 as v4-mapped), scope id and port.
struct EndpointKey {
  std::array<std::uint8_t, 16> address{};
  std::uint32_t scope = 0;
  std::uint16_t port = 0;
  auto operator<=>(const EndpointKey&) const = default;
};

// Where a datagram arrived: the local address it was sent to and the interface.
struct Arrival {
  bool v4 = false;
  in_addr local4{};
  in6_addr local6{};
  int ifindex = 0;
  bool known = false;
};

EndpointKey keyOf(const sockaddr_storage& from) {
  EndpointKey key;
  if (from.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(from);
    key.address[10] = 0xff;
    key.address[11] = 0xff;
    std::memcpy(key.address.data() + 12, &a.sin_addr, 4);
    key.port = ntohs(a.sin_port);
  } else {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    std::memcpy(key.address.data(), &a.sin6_addr, 16);
    key.scope = a.sin6_scope_id;
    key.port = ntohs(a.sin6_port);
  }
  return key;
}

// Asked through the listener's own socket, so the name is that of the socket's network
// namespace even when the calling thread lives in another one.
std::optional<std::string> interfaceText(int socketFd, unsigned index) {
  if (index == 0) return std::nullopt;
  ifreq request{};
  request.ifr_ifindex = static_cast<int>(index);
  if (socketFd < 0 || ::ioctl(socketFd, SIOCGIFNAME, &request) != 0) return std::nullopt;
  return std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
}

template <class Names>
std::string hostText(const sockaddr_storage& from, Names&& names) {
  char text[INET6_ADDRSTRLEN] = {};
  if (from.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, text, sizeof text);
    return text;
  }
  const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
  if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
    inet_ntop(AF_INET, a.sin6_addr.s6_addr + 12, text, sizeof text);
    return text;
  }
  inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
  std::string out = text;
  if (a.sin6_scope_id != 0) {
    out += "%";
    out += names(a.sin6_scope_id).value_or(std::to_string(a.sin6_scope_id));
  }
  return out;
}

std::uint16_t portOf(const sockaddr_storage& from) {
  return from.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port)
                                   : ntohs(reinterpret_cast<const sockaddr_in6&>(from).sin6_port);
}

Arrival arrivalOf(msghdr& header) {
  Arrival arrival;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      arrival.v4 = true;
      arrival.local4 = info.ipi_addr;
      arrival.ifindex = info.ipi_ifindex;
      arrival.known = true;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      if (IN6_IS_ADDR_V4MAPPED(&info.ipi6_addr)) {
        if (!arrival.known) {
          arrival.v4 = true;
          std::memcpy(&arrival.local4, info.ipi6_addr.s6_addr + 12, 4);
          arrival.ifindex = static_cast<int>(info.ipi6_ifindex);
          arrival.known = true;
        }
      } else {
        arrival.v4 = false;
        arrival.local6 = info.ipi6_addr;
        arrival.ifindex = static_cast<int>(info.ipi6_ifindex);
        arrival.known = true;
      }
    }
  }
  return arrival;
}

void setOption(int fd, int level, int name, int value) {
  // Best effort: a kernel without one of these still serves.
  ::setsockopt(fd, level, name, &value, sizeof value);
}

}  // namespace

class Connection;

struct UdpListener::Core : std::enable_shared_from_this<UdpListener::Core> {
  Queue& queue;
  udp::socket socket;
  int fd = -1;
  int family = AF_INET6;
  std::uint16_t port = 0;
  bool open = true;
  bool started = false;
  Handlers handlers;
  std::map<EndpointKey, std::shared_ptr<Connection>> connections;

  // Receive buffers, made once.
  std::vector<std::uint8_t> buffers;
  std::array<mmsghdr, kBatch> messages{};
  std::array<iovec, kBatch> vectors{};
  std::array<sockaddr_storage, kBatch> sources{};
  std::array<std::array<char, 256>, kBatch> controls{};

  // Interface names by index, asked again once a second: every datagram from a new endpoint
  // needs one, and a flood of them must not cost an ioctl each.
  std::vector<std::pair<unsigned, std::optional<std::string>>> names;
  std::chrono::steady_clock::time_point namesRead{};

  Core(Queue& q, int socketFd, int fam)
      : queue(q), socket(asioContext(q)), fd(socketFd), family(fam), buffers(kBatch * kDatagramBytes) {
    socket.assign(fam == AF_INET6 ? udp::v6() : udp::v4(), socketFd);
  }

  std::optional<std::string> interfaceName(unsigned index);
  void arm();
  void readable();
  void deliver(const sockaddr_storage& from, const Arrival& arrival, std::span<const std::uint8_t> bytes);
  void sendFrom(const sockaddr_storage& to, const Arrival& arrival, std::span<const std::uint8_t> bytes);
  void forget(const EndpointKey& key, const Connection* which);
  void close();
};

class Connection final : public UdpConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(UdpListener::Core& core, EndpointKey key, const sockaddr_storage& remote, const Arrival& arrival)
      : core_(core.weak_from_this()),
        key_(key),
        remote_(remote),
        arrival_(arrival),
        id_(nextConnectionId.fetch_add(1)),
        text_(hostText(remote, [&core](unsigned index) { return core.interfaceName(index); })),
        interface_(core.interfaceName(static_cast<unsigned>(arrival.ifindex))) {}

  std::uint64_t id() const override { return id_; }
  const std::string& remoteText() const override { return text_; }
  std::uint16_t remotePort() const override { return portOf(remote_); }
  std::optional<std::string> interfaceName() const override { return interface_; }

  void start(std::function<void()> onCancelled) override {
    if (cancelled_) return;
    onCancelled_ = std::move(onCancelled);
  }

  void receive(std::function<void(Bytes)> handler) override {
    if (cancelled_) return;
    armed_ = std::move(handler);
    if (delivering_ || queued_.empty() || drainPosted_) return;
    auto core = core_.lock();
    if (!core) return;
    // Posted, so the owner never sees a datagram from inside its own receive() call.
    drainPosted_ = true;
    asio::post(asioContext(core->queue), [self = shared_from_this()] { self->drain(); });
  }

  void send(std::span<const std::uint8_t> datagram) override {
    if (cancelled_) return;
    if (auto core = core_.lock()) core->sendFrom(remote_, arrival_, datagram);
  }

  void sendThenCancel(std::span<const std::uint8_t> datagram) override {
    send(datagram);
    cancel();
  }

  void cancel() override {
    if (cancelled_) return;
    auto core = core_.lock();
    if (core) core->forget(key_, this);
    end(core.get());
  }

  bool isCancelled() const override { return cancelled_; }

  // Called by the listener.
  void arrived(UdpListener::Core& core, const Arrival& arrival, std::span<const std::uint8_t> bytes) {
    if (arrival.known) {
      if (arrival.ifindex != arrival_.ifindex) interface_ = core.interfaceName(static_cast<unsigned>(arrival.ifindex));
      arrival_ = arrival;
    }
    if (armed_ && queued_.empty() && !delivering_) {
      delivering_ = true;
      auto handler = std::move(armed_);
      armed_ = nullptr;
      handler(Bytes(bytes.begin(), bytes.end()));
      delivering_ = false;
      return;
    }
    // With a receive armed, the datagrams behind a posted drain keep their turn; the listener's
    // per-wake bound keeps that backlog small.
    const std::size_t limit = armed_ ? kMaxQueued + kMaxPerWake : kMaxQueued;
    if (queued_.size() < limit) queued_.emplace_back(bytes.begin(), bytes.end());
  }

  void drain() {
    drainPosted_ = false;
    delivering_ = true;
    while (armed_ && !queued_.empty() && !cancelled_) {
      auto handler = std::move(armed_);
      armed_ = nullptr;
      Bytes next = std::move(queued_.front());
      queued_.pop_front();
      handler(std::move(next));
    }
    delivering_ = false;
  }

  void end(UdpListener::Core* core) {
    if (cancelled_) return;
    cancelled_ = true;
    armed_ = nullptr;
    queued_.clear();
    if (onCancelled_ && core != nullptr) {
      asio::post(asioContext(core->queue), [h = std::move(onCancelled_)] { h(); });
    }
    onCancelled_ = nullptr;
  }

 private:
  std::weak_ptr<UdpListener::Core> core_;
  EndpointKey key_;
  sockaddr_storage remote_;
  Arrival arrival_;
  std::uint64_t id_;
  std::string text_;
  std::optional<std::string> interface_;
  bool cancelled_ = false;
  bool delivering_ = false;
  bool drainPosted_ = false;
  std::function<void()> onCancelled_;
  std::function<void(Bytes)> armed_;
  std::deque<Bytes> queued_;
};

std::optional<std::string> UdpListener::Core::interfaceName(unsigned index) {
  if (index == 0) return std::nullopt;
  const auto t = std::chrono::steady_clock::now();
  if (t - namesRead >= std::chrono::seconds(1)) {
    names.clear();
    namesRead = t;
  }
  for (const auto& [known, name] : names) {
    if (known == index) return name;
  }
  auto name = interfaceText(fd, index);
  names.emplace_back(index, name);
  return name;
}

void UdpListener::Core::arm() {
  if (!open) return;
  socket.async_wait(udp::socket::wait_read, [weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!self || ec || !self->open) return;
    self->readable();
  });
}

void UdpListener::Core::readable() {
  auto keep = shared_from_this();  // a handler may cancel and drop the owner meanwhile
  unsigned handled = 0;
  bool drained = false;
  while (open && handled < kMaxPerWake) {
    for (unsigned i = 0; i < kBatch; ++i) {
      vectors[i] = iovec{buffers.data() + i * kDatagramBytes, kDatagramBytes};
      messages[i].msg_hdr = msghdr{};
      messages[i].msg_hdr.msg_name = &sources[i];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls[i].data();
      messages[i].msg_hdr.msg_controllen = controls[i].size();
      messages[i].msg_len = 0;
    }
    const int got = ::recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (got < 0) {
      const int e = errno;
      if (e == EINTR || e == ECONNREFUSED) continue;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        drained = true;
        break;
      }
      open = false;  // reading ends; the owner cancels
      if (handlers.failed) handlers.failed(NetError{std::string("receive failed: ") + std::strerror(e), e});
      return;
    }
    if (got == 0) {
      drained = true;
      break;
    }
    for (int i = 0; i < got && open; ++i) {
      ++handled;
      msghdr& h = messages[static_cast<std::size_t>(i)].msg_hdr;
      if ((h.msg_flags & MSG_TRUNC) != 0) continue;
      const Arrival arrival = arrivalOf(h);
      deliver(sources[static_cast<std::size_t>(i)], arrival,
              std::span(buffers.data() + static_cast<std::size_t>(i) * kDatagramBytes,
                        messages[static_cast<std::size_t>(i)].msg_len));
    }
  }
  if (!open) return;
  if (drained) {
    arm();
    return;
  }
  // Readiness is edge-triggered: with datagrams still waiting no new edge comes, so carry on
  // after the other work queued meanwhile instead of waiting.
  asio::post(asioContext(queue), [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->open) self->readable();
  });
}

void UdpListener::Core::deliver(const sockaddr_storage& from, const Arrival& arrival,
                                std::span<const std::uint8_t> bytes) {
  const EndpointKey key = keyOf(from);
  auto it = connections.find(key);
  if (it != connections.end()) {
    auto connection = it->second;  // the handler may cancel it
    connection->arrived(*this, arrival, bytes);
    return;
  }
  if (!handlers.newConnection) return;
  auto connection = std::make_shared<Connection>(*this, key, from, arrival);
  connections.emplace(key, connection);
  connection->arrived(*this, arrival, bytes);
  handlers.newConnection(connection);
}

void UdpListener::Core::sendFrom(const sockaddr_storage& to, const Arrival& arrival,
                                 std::span<const std::uint8_t> bytes) {
  if (!open) return;
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr header{};
  sockaddr_storage destination = to;
  header.msg_name = &destination;
  header.msg_namelen = to.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  header.msg_iov = &vector;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
  if (arrival.known) {
    header.msg_control = control;
    if (arrival.v4) {
      header.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_spec_dst = arrival.local4;  // the source address of the reply
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    } else {
      header.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = IPPROTO_IPV6;
      c->cmsg_type = IPV6_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
      in6_pktinfo info{};
      info.ipi6_addr = arrival.local6;
      info.ipi6_ifindex = static_cast<unsigned>(arrival.ifindex);
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
  }
  while (::sendmsg(fd, &header, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void UdpListener::Core::forget(const EndpointKey& key, const Connection* which) {
  auto it = connections.find(key);
  if (it != connections.end() && it->second.get() == which) connections.erase(it);
}

void UdpListener::Core::close() {
  if (fd < 0) return;
  open = false;
  boost::system::error_code ignored;
  socket.close(ignored);
  fd = -1;
  auto ending = std::move(connections);
  connections.clear();
  for (auto& [key, connection] : ending) connection->end(this);
}

std::expected<std::unique_ptr<UdpListener>, NetError> UdpListener::create(Queue& queue, Options options) {
  auto failure = [](const char* what, int e) {
    return std::unexpected(NetError{std::string(what) + ": " + std::strerror(e), e});
  };
  int fd = -1;
  int family = AF_INET6;
  if (!options.loopbackOnly) {
    fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      setOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_addr = in6addr_any;
      any.sin6_port = htons(options.port);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        const int e = errno;
        ::close(fd);
        fd = -1;
        // Only a machine without IPv6 falls back; a taken port is an error.
        if (e != EADDRNOTAVAIL && e != EAFNOSUPPORT) return failure("cannot listen", e);
      }
    } else if (errno != EAFNOSUPPORT) {
      return failure("cannot make the socket", errno);
    }
  }
  if (fd < 0) {
    family = AF_INET;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("cannot make the socket", errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(options.loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    address.sin_port = htons(options.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const int e = errno;
      ::close(fd);
      return failure("cannot listen", e);
    }
  }
  setOption(fd, IPPROTO_IP, IP_PKTINFO, 1);
  setOption(fd, IPPROTO_IP, IP_TOS, kTrafficClass);  // also for v4-mapped traffic on the v6 socket
  if (family == AF_INET6) {
    setOption(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    setOption(fd, IPPROTO_IPV6, IPV6_TCLASS, kTrafficClass);
  }
  setOption(fd, SOL_SOCKET, SO_PRIORITY, kPriority);
  setOption(fd, SOL_SOCKET, SO_RCVBUF, kBufferBytes);
  setOption(fd, SOL_SOCKET, SO_SNDBUF, kBufferBytes);

  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  auto core = std::make_shared<Core>(queue, fd, family);
  core->port = portOf(bound);
  return std::unique_ptr<UdpListener>(new UdpListener(std::move(core)));
}

UdpListener::UdpListener(std::shared_ptr<Core> core) : core_(std::move(core)) {}

UdpListener::~UdpListener() { cancel(); }

void UdpListener::start(Handlers handlers) {
  if (core_->started || !core_->open) return;
  core_->started = true;
  core_->handlers = std::move(handlers);
  core_->arm();
  asio::post(asioContext(core_->queue), [weak = std::weak_ptr(core_)] {
    auto core = weak.lock();
    if (core && core->open && core->handlers.ready) core->handlers.ready(core->port);
  });
}

void UdpListener::cancel() { core_->close(); }

std::uint16_t UdpListener::port() const { return core_->port; }

std::size_t UdpListener::connectionCount() const { return core_->connections.size(); }

}  // namespace qx::net
