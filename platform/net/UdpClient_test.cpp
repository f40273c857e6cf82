#include "platform/net/UdpClient.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.hpp"
#include "testing/Wait.hpp"

namespace qx::net {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using qx::testing::waitFor;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A plain blocking socket standing for the host, reading the traffic class of what arrives.
class Peer {
 public:
  struct Received {
    Bytes data;
    sockaddr_storage from{};
    int trafficClass = -1;
  };

  Peer(int family, std::uint16_t port = 0) : family_(family) {
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (family == AF_INET) {
      ::setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
    } else {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on);
    }
    sockaddr_storage a = loopback(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), length()) != 0) ADD_FAILURE() << std::strerror(errno);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = portOf(a);
  }
  ~Peer() { ::close(fd_); }

  std::uint16_t port() const { return port_; }
  std::string host() const { return family_ == AF_INET ? "127.0.0.1" : "::1"; }

  sockaddr_storage loopback(std::uint16_t port) const {
    sockaddr_storage a{};
    if (family_ == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(a);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      v4.sin_port = htons(port);
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      v6.sin6_port = htons(port);
    }
    return a;
  }
  socklen_t length() const { return family_ == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }
  static std::uint16_t portOf(const sockaddr_storage& a) {
    return a.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port)
                                  : ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  }

  void sendTo(const Bytes& data, const sockaddr_storage& to) {
    ASSERT_EQ(::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), length()),
              static_cast<ssize_t>(data.size()))
        << std::strerror(errno);
  }

  std::optional<Received> receive(std::chrono::milliseconds timeout = 3s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    Received r;
    r.data.resize(65536);
    iovec v{r.data.data(), r.data.size()};
    alignas(cmsghdr) char control[256];
    msghdr h{};
    h.msg_name = &r.from;
    h.msg_namelen = sizeof r.from;
    h.msg_iov = &v;
    h.msg_iovlen = 1;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd_, &h, 0);
    if (got < 0) return std::nullopt;
    r.data.resize(static_cast<std::size_t>(got));
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
      if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)) r.trafficClass = *CMSG_DATA(c);
      if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
        int value;
        std::memcpy(&value, CMSG_DATA(c), sizeof value);
        r.trafficClass = value;
      }
    }
    return r;
  }

 private:
  int family_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// What a client's handlers saw, read from the test's thread.
struct Seen {
  std::mutex mutex;
  std::vector<Bytes> datagrams;
  std::vector<int> failures;
  int ready = 0;

  UdpClient::Handlers handlers() {
    return {
        .ready = [this] { std::lock_guard l(mutex); ++ready; },
        .failed = [this](int e) { std::lock_guard l(mutex); failures.push_back(e); },
        .datagram = [this](std::span<const std::uint8_t> d) { std::lock_guard l(mutex); datagrams.emplace_back(d.begin(), d.end()); },
    };
  }
  std::size_t count() {
    std::lock_guard l(mutex);
    return datagrams.size();
  }
};

std::size_t openDescriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

class UdpClientFamily : public ::testing::TestWithParam<int> {};

TEST_P(UdpClientFamily, MarksTrafficAndHearsOnlyItsPeer) {
  const int family = GetParam();
  Peer host(family);
  Peer stranger(family);
  Queue queue("udp-client");
  Seen seen;
  std::unique_ptr<UdpClient> client;
  bool readyInline = false;
  queue.sync([&] {
    client = UdpClient::open({host.host(), host.port()}, {.loopbackOnly = true}, queue);
    client->start(seen.handlers());
    readyInline = seen.ready != 0;
    client->send(bytes("hello"));
  });
  EXPECT_FALSE(readyInline);
  ASSERT_TRUE(waitFor([&] { std::lock_guard l(seen.mutex); return seen.ready == 1; }));

  auto hello = host.receive();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->data, bytes("hello"));
  EXPECT_EQ(hello->trafficClass, 0xB8);
  const auto clientAddress = hello->from;
  EXPECT_EQ(Peer::portOf(clientAddress) != 0, true);

  // The stranger writes first; only the dialled peer is heard.
  stranger.sendTo(bytes("injected"), clientAddress);
  host.sendTo(bytes("reply"), clientAddress);
  ASSERT_TRUE(waitFor([&] { return seen.count() >= 1; }));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard l(seen.mutex);
    ASSERT_EQ(seen.datagrams.size(), 1u);
    EXPECT_EQ(seen.datagrams[0], bytes("reply"));
    EXPECT_TRUE(seen.failures.empty());
  }

  // The last datagram leaves before the socket closes; nothing is heard afterwards.
  queue.sync([&] {
    client->sendThenCancel(bytes("bye"));
    client->cancel();
    client->send(bytes("late"));
    EXPECT_TRUE(client->isCancelled());
  });
  auto bye = host.receive();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->data, bytes("bye"));
  EXPECT_FALSE(host.receive(200ms));
  queue.sync([&] { client.reset(); });
}

TEST_P(UdpClientFamily, KeepsListeningAfterThePortWasClosed) {
  // A hello to a port nobody listens on draws an ICMP error; the host that starts listening
  // there afterwards is still heard.
  const int family = GetParam();
  std::uint16_t port;
  {
    Peer gone(family);
    port = gone.port();
  }
  Queue queue("udp-client");
  Seen seen;
  std::unique_ptr<UdpClient> client;
  queue.sync([&] {
    client = UdpClient::open({family == AF_INET ? "127.0.0.1" : "::1", port}, {}, queue);
    client->start(seen.handlers());
    client->send(bytes("hello 1"));
  });
  std::this_thread::sleep_for(200ms);  // the refusal comes back meanwhile
  queue.sync([&] { client->send(bytes("hello 2")); });
  std::this_thread::sleep_for(100ms);

  Peer host(family, port);
  queue.sync([&] { client->send(bytes("hello 3")); });
  auto hello = host.receive();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->data, bytes("hello 3"));
  host.sendTo(bytes("reply"), hello->from);
  ASSERT_TRUE(waitFor([&] { return seen.count() == 1; }));
  std::lock_guard l(seen.mutex);
  EXPECT_EQ(seen.ready, 1);
  EXPECT_TRUE(seen.failures.empty());
  queue.sync([&] { client.reset(); });
}

TEST_P(UdpClientFamily, DeliversABurstWithoutHoldingTheQueue) {
  const int family = GetParam();
  Peer host(family);
  Queue queue("udp-client");
  std::mutex mutex;
  std::vector<int> order;  // datagram numbers, and -1 where other queue work ran
  std::unique_ptr<UdpClient> client;
  queue.sync([&] {
    client = UdpClient::open({host.host(), host.port()}, {}, queue);
    client->start({.ready = nullptr, .failed = nullptr, .datagram = [&](std::span<const std::uint8_t> d) {
      std::lock_guard l(mutex);
      if (order.empty()) queue.async([&] { std::lock_guard l2(mutex); order.push_back(-1); });
      order.push_back(std::stoi(std::string(d.begin(), d.end())));
    }});
    client->send(bytes("hello"));
  });
  auto hello = host.receive();
  ASSERT_TRUE(hello);
  // All 200 wait in the socket before the queue reads any of them.
  queue.sync([&] {
    for (int i = 0; i < 200; ++i) host.sendTo(bytes(std::to_string(i)), hello->from);
  });
  ASSERT_TRUE(waitFor([&] { std::lock_guard l(mutex); return order.size() == 201; }));
  std::lock_guard l(mutex);
  std::vector<int> datagrams;
  std::size_t marker = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == -1) {
      marker = i;
    } else {
      datagrams.push_back(order[i]);
    }
  }
  for (int i = 0; i < 200; ++i) EXPECT_EQ(datagrams[static_cast<std::size_t>(i)], i);
  // Work queued by the first datagram runs after at most one batch of 64.
  EXPECT_GE(marker, 1u);
  EXPECT_LE(marker, 64u);
  queue.sync([&] { client.reset(); });
}

INSTANTIATE_TEST_SUITE_P(Loopback, UdpClientFamily, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return info.param == AF_INET ? "IPv4" : "IPv6"; });

TEST(UdpClient, RefusesWhatItCannotDial) {
  struct Case {
    UdpClient::Peer peer;
    bool loopbackOnly;
    int error;
  };
  const Case cases[] = {
      {{"10.0.0.2", 5000}, true, ENETUNREACH},
      {{"2001:db8::2", 5000}, true, ENETUNREACH},
      {{"localhost", 5000}, false, EINVAL},  // names are resolved by the caller
      {{"[::1]", 5000}, false, EINVAL},
      {{"", 5000}, false, EINVAL},
  };
  Queue queue("udp-client");
  // The queue's poller opens its own descriptors with the first socket.
  queue.sync([&] { UdpClient::open({"127.0.0.1", 9}, {}, queue).reset(); });
  for (const auto& c : cases) {
    Seen seen;
    std::unique_ptr<UdpClient> client;
    const std::size_t before = openDescriptors();
    queue.sync([&] {
      client = UdpClient::open(c.peer, {.loopbackOnly = c.loopbackOnly}, queue);
      EXPECT_EQ(openDescriptors(), before) << c.peer.host << ": no socket is made";
      client->start(seen.handlers());
      client->send(bytes("hello"));
      EXPECT_TRUE(seen.failures.empty()) << "posted, not inline";
    });
    ASSERT_TRUE(waitFor([&] { std::lock_guard l(seen.mutex); return !seen.failures.empty(); }));
    std::lock_guard l(seen.mutex);
    EXPECT_EQ(seen.failures, std::vector<int>{c.error}) << c.peer.host;
    EXPECT_EQ(seen.ready, 0);
    queue.sync([&] { client.reset(); });
  }
}

TEST(UdpClient, OwnerMayDropTheClientInsideItsHandler) {
  Peer host(AF_INET);
  Queue queue("udp-client");
  std::unique_ptr<UdpClient> client;
  std::atomic<int> heard{0};
  queue.sync([&] {
    client = UdpClient::open({host.host(), host.port()}, {}, queue);
    client->start({.ready = nullptr, .failed = nullptr, .datagram = [&](std::span<const std::uint8_t>) {
      ++heard;
      client.reset();
    }});
    client->send(bytes("hello"));
  });
  auto hello = host.receive();
  ASSERT_TRUE(hello);
  for (int i = 0; i < 10; ++i) host.sendTo(bytes("x"), hello->from);
  ASSERT_TRUE(waitFor([&] { return heard.load() == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(heard.load(), 1);
  queue.sync([&] { EXPECT_EQ(client, nullptr); });
}

}  // namespace
}  // namespace qx::net
