/*
 * Stands on loopback between UDP clients and one upstream host, and drops, filters or delays
 * datagrams in either direction. One thread does the traffic: run polls the sockets, the read
 * functions pass each datagram to route, and route drops it, gives it to deliver at once or parks
 * it in held until it is due. Each client gets its own socket towards the host, so the host sees
 * separate peers and the socket an answer arrives on tells whose it is. The public methods only
 * change settings or read counts under the mutex.
 */
#include "testing/UdpImpairProxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Datagrams from further client addresses are ignored and do not show up in the counts.
constexpr std::size_t kMaxClients = 64;
constexpr std::size_t kDatagramBytes = 65536;

int loopbackSocket(bool v4, sockaddr_storage& bound, socklen_t& length) {
  const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("UdpImpairProxy socket: ") + std::strerror(errno));
  const int size = 4 << 20;
  // SO_RCVBUFFORCE may exceed the system's receive limit but needs privileges; without them the
  // plain option gets what the limit allows.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  const auto local = *PeerAddress::fromHost(v4 ? "127.0.0.1" : "::1", 0);
  length = toSockaddr(local, bound);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), length) != 0) {
    const int e = errno;
    ::close(fd);
    throw std::runtime_error(std::string("UdpImpairProxy bind: ") + std::strerror(e));
  }
  length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return fd;
}

std::uint16_t portOf(const sockaddr_storage& s) {
  return s.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port)
                                : ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
}

}  // namespace

struct UdpImpairProxy::State {
  struct Upstream {
    int fd = -1;
    sockaddr_storage client{};
    socklen_t clientLength = 0;
  };
  struct Held {
    Direction direction;
    std::vector<std::uint8_t> bytes;
    std::string client;  // key of the client it belongs to
  };

  mutable std::mutex mutex;
  Impairment impairments[2];
  bool blackhole = false;
  Filter filter;
  Counts counts;
  std::mt19937 random;

  bool v4 = true;
  sockaddr_storage upstream{};
  socklen_t upstreamLength = 0;
  int listenFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;
  // Only touched by the thread.
  std::map<std::string, Upstream> clients;  // by the client's address bytes
  std::multimap<Clock::time_point, Held> held;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kDatagramBytes);

  explicit State(std::uint32_t seed) : random(seed) {}

  ~State() {
    for (auto& [key, c] : clients) ::close(c.fd);
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // The raw bytes include the port, so two sockets on one machine are two clients.
  static std::string keyOf(const sockaddr_storage& s, socklen_t length) {
    return std::string(reinterpret_cast<const char*>(&s), length);
  }

  // Drop, send now, or hold: decided under the lock, sent outside it.
  void route(Direction direction, std::span<const std::uint8_t> bytes, const std::string& client) {
    Filter check;
    {
      std::lock_guard lock(mutex);
      // The filter is copied and then called unlocked, so it may use the proxy's own methods
      // without a deadlock. A call already begun can outlast setFilter, so whatever the old filter
      // refers to has to live on past the change.
      check = filter;
    }
    const bool filtered = check && check(direction, bytes);
    double wait = 0;
    {
      std::lock_guard lock(mutex);
      const auto d = static_cast<std::size_t>(direction);
      const Impairment& i = impairments[d];
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      // A random number is drawn only where loss or jitter is above 0 and the datagram is not
      // dropped already, so the same seed with the same sequence of datagrams and settings gives
      // the same choices. With loss 0.1, a draw below 0.1 drops the datagram.
      if (blackhole || filtered || (i.loss > 0 && unit(random) < i.loss)) {
        ++counts.dropped[d];
        return;
      }
      // In seconds: delay 0.05 with jitter 0.02 waits between 0.05 and 0.07.
      wait = i.delay + (i.jitter > 0 ? i.jitter * unit(random) : 0.0);
    }
    if (wait <= 0) {
      deliver(direction, bytes, client);
      return;
    }
    // held sorts by due time and keeps equal times in insertion order, so a constant delay
    // preserves the order while jitter lets a later datagram overtake. The bytes are copied
    // because the next read reuses buffer.
    held.emplace(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait)),
                 Held{direction, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), client});
  }

  void deliver(Direction direction, std::span<const std::uint8_t> bytes, const std::string& client) {
    auto it = clients.find(client);
    if (it == clients.end()) return;
    const Upstream& u = it->second;
    {
      std::lock_guard lock(mutex);
      const auto d = static_cast<std::size_t>(direction);
      // Checked again because a held datagram can come due after the blackhole was switched on.
      // Loss is not drawn a second time.
      if (blackhole) {
        ++counts.dropped[d];
        return;
      }
      // Counts the attempt; the result of the send below is not looked at.
      ++counts.forwarded[d];
    }
    if (direction == Direction::toHost) {
      ::send(u.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      ::sendto(listenFd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&u.client), u.clientLength);
    }
  }

  void readClients() {
    for (;;) {
      sockaddr_storage from{};
      socklen_t length = sizeof from;
      const ssize_t got = ::recvfrom(listenFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 0) {
        if (errno == EINTR || errno == ECONNREFUSED) continue;
        return;
      }
      const std::string key = keyOf(from, length);
      if (!clients.contains(key)) {
        if (clients.size() >= kMaxClients) continue;
        sockaddr_storage bound{};
        socklen_t boundLength = 0;
        Upstream u;
        try {
          u.fd = loopbackSocket(v4, bound, boundLength);
        } catch (const std::runtime_error&) {
          continue;  // out of sockets: this datagram is lost
        }
        // The socket is connected to the host below, so deliver can send without an address and
        // the kernel passes on only what comes from the host.
        u.client = from;
        u.clientLength = length;
        ::connect(u.fd, reinterpret_cast<const sockaddr*>(&upstream), upstreamLength);
        clients.emplace(key, u);
      }
      route(Direction::toHost, std::span(buffer.data(), static_cast<std::size_t>(got)), key);
    }
  }

  void readUpstream(const std::string& key, int fd) {
    for (;;) {
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got < 0) {
        // A host that is not listening yet makes the kernel report a refusal here; keep going.
        if (errno == EINTR || errno == ECONNREFUSED) continue;
        return;
      }
      route(Direction::toClient, std::span(buffer.data(), static_cast<std::size_t>(got)), key);
    }
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<std::string> keys;
    while (!stopping.load()) {
      const auto now = Clock::now();
      // Due datagrams go out first on each round. Those still held when stopping is seen are
      // discarded with the State.
      while (!held.empty() && held.begin()->first <= now) {
        auto node = held.extract(held.begin());
        deliver(node.mapped().direction, node.mapped().bytes, node.mapped().client);
      }
      fds.assign({pollfd{wakeFd, POLLIN, 0}, pollfd{listenFd, POLLIN, 0}});
      // keys runs parallel to fds, with blanks for the wake and listening descriptors. Clients
      // that readClients adds during a round are polled from the next one.
      keys.assign({"", ""});
      for (const auto& [key, c] : clients) {
        fds.push_back(pollfd{c.fd, POLLIN, 0});
        keys.push_back(key);
      }
      timespec wait{1, 0};
      // With datagrams held, the sleep lasts until the earliest is due: 2.5 ms left becomes {0,
      // 2500000}. ppoll takes these nanoseconds, where poll would round to whole milliseconds.
      if (!held.empty()) {
        const auto left = std::max(Clock::duration::zero(), held.begin()->first - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        wait = timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      }
      if (::ppoll(fds.data(), fds.size(), &wait, nullptr) <= 0) continue;
      if ((fds[1].revents & POLLIN) != 0) readClients();
      for (std::size_t i = 2; i < fds.size(); ++i) {
        // A refusal from the host shows up as POLLERR and stays until it is read; left alone, it
        // would make ppoll return at once on each round.
        if ((fds[i].revents & (POLLIN | POLLERR)) != 0) readUpstream(keys[i], fds[i].fd);
      }
    }
  }
};

UdpImpairProxy::UdpImpairProxy(const PeerAddress& upstream, std::uint32_t seed)
    : address_(*PeerAddress::fromHost(upstream.isIPv4() ? "127.0.0.1" : "::1", 0)),
      state_(std::make_shared<State>(seed)) {
  state_->v4 = upstream.isIPv4();
  state_->upstreamLength = toSockaddr(upstream, state_->upstream);
  sockaddr_storage bound{};
  socklen_t length = 0;
  state_->listenFd = loopbackSocket(state_->v4, bound, length);
  address_ = *PeerAddress::fromHost(state_->v4 ? "127.0.0.1" : "::1", portOf(bound));
  state_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state_->wakeFd < 0) throw std::runtime_error(std::string("UdpImpairProxy eventfd: ") + std::strerror(errno));
  // Starts last, because the thread reads the descriptors and the upstream address without the
  // lock. If a step before it throws, State's destructor closes what was opened.
  state_->thread = std::thread([state = state_.get()] { state->run(); });
}

UdpImpairProxy::~UdpImpairProxy() {
  state_->stopping.store(true);
  const std::uint64_t one = 1;
  // Ends a ppoll that could otherwise sleep on until its timeout. The join then has to finish
  // before state_ is released, as the thread holds only a raw pointer to it.
  [[maybe_unused]] const auto written = ::write(state_->wakeFd, &one, sizeof one);
  state_->thread.join();
}

// Applies to datagrams routed from now on; those already held keep their due time.
void UdpImpairProxy::set(Direction direction, Impairment impairment) {
  std::lock_guard lock(state_->mutex);
  state_->impairments[static_cast<std::size_t>(direction)] = impairment;
}

void UdpImpairProxy::set(Both, Impairment impairment) {
  std::lock_guard lock(state_->mutex);
  state_->impairments[0] = state_->impairments[1] = impairment;
}

void UdpImpairProxy::setBlackhole(bool on) {
  std::lock_guard lock(state_->mutex);
  // Held datagrams are judged when they come due, so one still waiting when the blackhole is
  // switched off again gets through.
  state_->blackhole = on;
}

void UdpImpairProxy::setFilter(Filter filter) {
  std::lock_guard lock(state_->mutex);
  state_->filter = std::move(filter);
}

UdpImpairProxy::Counts UdpImpairProxy::counts() const {
  std::lock_guard lock(state_->mutex);
  // A held datagram is in neither count until it comes due.
  return state_->counts;
}

}  // namespace qx::testing
