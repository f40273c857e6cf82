/*
 * Drives the listener over real sockets: Client sends datagrams from the test thread, the
 * listener's handlers record what they see in Seen on the queue, and the tests wait until the
 * recorded counts match. The fixture's listen creates and starts the listener and returns once
 * ready has delivered the port, so the tests using it can send at once. Most state passes between
 * the two threads under Seen's lock; plain locals touched by handlers are read back through
 * queue_.sync or after a wait. The first tests run on loopback, the last two across a veth pair
 * between two network namespaces.
 */
#include "platform/net/UdpListener.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>

#include "platform/dispatch/Queue.hpp"
#include "testing/NetNamespace.hpp"
#include "testing/Require.hpp"
#include "testing/Wait.hpp"

namespace qx::net {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using qx::testing::NetNamespace;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A plain UDP socket standing for a controller.
class Client {
 public:
  struct Received {
    Bytes data;
    std::string from;  // numeric host of the sender
    // Stays -1 when no traffic class came with the datagram, so a missing mark cannot equal 0xB8.
    int trafficClass = -1;
  };

  explicit Client(int family, const char* bindAddress = nullptr) : family_(family) {
    fd_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    const int on = 1;
    // An IPv6 socket asks for both kinds of control message, because a datagram that arrives from
    // a v4-mapped address is an IPv4 packet and carries its TOS rather than an IPv6 traffic class.
    if (family == AF_INET) {
      ::setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
    } else {
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on);
      ::setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
    }
    if (bindAddress != nullptr) {
      sockaddr_storage a = address(bindAddress, 0);
      EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), length()), 0) << std::strerror(errno);
    }
  }
  ~Client() { ::close(fd_); }

  sockaddr_storage address(const char* host, std::uint16_t port) const {
    sockaddr_storage a{};
    if (family_ == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(a);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(port);
      EXPECT_EQ(inet_pton(AF_INET, host, &v4.sin_addr), 1) << host;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(port);
      std::string text = host;
      // A link-local address needs its interface: "fe80::1%en0" becomes address fe80::1 with the
      // index of en0 as scope. The index is looked up in the calling thread's network namespace,
      // so this must run in the namespace the socket belongs to.
      if (auto percent = text.find('%'); percent != std::string::npos) {
        v6.sin6_scope_id = if_nametoindex(text.substr(percent + 1).c_str());
        text = text.substr(0, percent);
      }
      EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << host;
    }
    return a;
  }
  socklen_t length() const { return family_ == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

  void send(const char* host, std::uint16_t port, const Bytes& data) {
    sockaddr_storage a = address(host, port);
    EXPECT_EQ(::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), length()),
              static_cast<ssize_t>(data.size()))
        << std::strerror(errno);
  }

  std::uint16_t port() const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return a.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  }

  // Waits for one datagram and returns nothing on timeout or error, which lets a test also assert
  // silence by passing a short timeout.
  std::optional<Received> receive(std::chrono::milliseconds timeout = 2000ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    Received out;
    // Larger than any UDP payload, so the datagram is never cut short.
    out.data.resize(65536);
    sockaddr_storage from{};
    iovec v{out.data.data(), out.data.size()};
    // The kernel writes cmsghdr records into this array, so it needs their alignment and not just
    // that of char.
    alignas(cmsghdr) char control[256];
    msghdr h{};
    h.msg_name = &from;
    h.msg_namelen = sizeof from;
    h.msg_iov = &v;
    h.msg_iovlen = 1;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &h, 0);
    if (n < 0) return std::nullopt;
    out.data.resize(static_cast<std::size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
      // The IPv4 TOS arrives as a single byte while the IPv6 traffic class arrives as an int,
      // hence the two ways of reading the value.
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) out.trafficClass = *CMSG_DATA(c);
      if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
        int value = 0;
        std::memcpy(&value, CMSG_DATA(c), sizeof value);
        out.trafficClass = value;
      }
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(from).sin_addr, text, sizeof text);
    } else {
      // inet_ntop writes no scope, so a reply from fe80::1%en0 is reported as "fe80::1"; a
      // v4-mapped sender keeps its "::ffff:" prefix here.
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(from).sin6_addr, text, sizeof text);
    }
    out.from = text;
    return out;
  }

 private:
  int family_;
  int fd_ = -1;
};

// What the owner saw, filled on the queue and read by the test under the lock.
struct Seen {
  std::mutex lock;
  std::vector<std::shared_ptr<UdpConnection>> connections;
  std::vector<std::pair<std::uint64_t, Bytes>> datagrams;  // connection id, bytes
  std::vector<std::uint64_t> cancelled;
  std::optional<std::uint16_t> ready;

  std::size_t connectionCount() {
    std::lock_guard g(lock);
    return connections.size();
  }
  std::size_t cancelledCount() {
    std::lock_guard g(lock);
    return cancelled.size();
  }
  std::size_t datagramCount() {
    std::lock_guard g(lock);
    return datagrams.size();
  }
};

// A listener on its queue whose owner starts every connection and keeps reading it (an echo
// of the owner's loop), unless admit says no.
class ListenerTest : public ::testing::Test {
 protected:
  void listen(UdpListener::Options options, std::function<bool(UdpConnection&)> admit = nullptr,
              const NetNamespace* ns = nullptr) {
    // The socket belongs to the network namespace of the thread that creates it, so only the
    // create call has to run inside ns; start happens on the queue as usual.
    auto made = ns ? ns->runHere([&] { return UdpListener::create(queue_, options); })
                   : UdpListener::create(queue_, options);
    ASSERT_TRUE(made) << made.error().description;
    listener_ = std::move(*made);
    queue_.sync([&] {
      listener_->start({
          .ready = [this](std::uint16_t port) {
            std::lock_guard g(seen_.lock);
            seen_.ready = port;
          },
          .failed = [](const NetError&) {},
          .newConnection = [this, admit](std::shared_ptr<UdpConnection> c) {
            // A refused connection is cancelled without being started or recorded, so the tests
            // see it only through what admit itself notes.
            if (admit && !admit(*c)) {
              c->cancel();
              return;
            }
            {
              std::lock_guard g(seen_.lock);
              seen_.connections.push_back(c);
            }
            // Captures the id and not the connection, so the cancel handler does not keep alive
            // the object it belongs to.
            c->start([this, id = c->id()] {
              std::lock_guard g(seen_.lock);
              seen_.cancelled.push_back(id);
            });
            read(c);
          },
      });
      // Still inside the block that called start, so a posted ready cannot have run yet; a value
      // here means it was called inline.
      readyInline_ = seen_.ready.has_value();
    });
    ASSERT_TRUE(qx::testing::waitFor([&] { return port() != 0; }, 2s));
  }

  // One receive delivers one datagram, so the handler calls read again to keep listening. It holds
  // the connection weakly, so that a waiting receive does not by itself keep the connection alive.
  void read(std::shared_ptr<UdpConnection> c) {
    c->receive([this, weak = std::weak_ptr(c)](Bytes data) {
      auto c = weak.lock();
      if (!c) return;
      {
        std::lock_guard g(seen_.lock);
        seen_.datagrams.emplace_back(c->id(), data);
      }
      // The prefix lets a test match a reply to its datagram: "a2" comes back as "re:a2".
      if (replies_) c->send(bytes("re:" + std::string(data.begin(), data.end())));
      read(c);
    });
  }

  // Returns 0 until ready has run. It takes only Seen's lock and never the queue, so it also works
  // while a test is holding the queue.
  std::uint16_t port() {
    std::lock_guard g(seen_.lock);
    return seen_.ready.value_or(0);
  }

  void TearDown() override {
    // The listener has to be destroyed on its queue, so it is reset here and not left to the
    // fixture's destructor, which runs on the test thread.
    queue_.sync([&] { listener_.reset(); });
  }

  // Declared before the queue, so posted handlers never outlive what they write to.
  Seen seen_;
  bool readyInline_ = false;
  bool replies_ = true;
  Queue queue_{"net-test"};
  std::unique_ptr<UdpListener> listener_;
};

TEST_F(ListenerTest, EachRemoteEndpointIsItsOwnConnection) {
  listen({});
  EXPECT_FALSE(readyInline_);
  Client a(AF_INET, "127.0.0.1"), b(AF_INET, "127.0.0.1");
  a.send("127.0.0.1", port(), bytes("a1"));
  b.send("127.0.0.1", port(), bytes("b1"));
  a.send("127.0.0.1", port(), bytes("a2"));
  ASSERT_TRUE(qx::testing::waitFor([&] { return seen_.datagramCount() == 3; }, 2s));
  // Takes one reply per client. For a that is the answer to "a1", which leaves "re:a2" as the next
  // one to read below.
  for (auto* client : {&a, &b}) {
    auto reply = client->receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->from, "127.0.0.1");
    EXPECT_EQ(reply->trafficClass, 0xB8);  // DSCP EF on every reply
  }
  EXPECT_EQ(a.receive()->data, bytes("re:a2"));

  std::lock_guard g(seen_.lock);
  ASSERT_EQ(seen_.connections.size(), 2u);
  const auto& first = seen_.connections[0];
  const auto& second = seen_.connections[1];
  EXPECT_NE(first->id(), second->id());
  EXPECT_NE(first->id(), 0u);
  EXPECT_EQ(first->remoteText(), "127.0.0.1");
  EXPECT_EQ(first->remotePort(), a.port());
  EXPECT_EQ(second->remotePort(), b.port());
  EXPECT_EQ(first->interfaceName(), "lo");
  ASSERT_EQ(seen_.datagrams.size(), 3u);
  std::vector<Bytes> ofFirst;
  for (const auto& [id, data] : seen_.datagrams) {
    if (id == first->id()) ofFirst.push_back(data);
  }
  // Both datagrams from a reached the same connection in the order sent, although one from b came
  // between them.
  EXPECT_EQ(ofFirst, (std::vector<Bytes>{bytes("a1"), bytes("a2")}));
}

// Sends from an IPv4 socket, from an IPv6 socket using a v4-mapped address and from a pure IPv6
// one, all to the same listener. The first two are both IPv4 on the wire, so both must show the
// plain dotted form.
TEST_F(ListenerTest, RemoteTextOnTheDualStackSocket) {
  listen({});
  struct Case {
    int family;
    const char* bind;
    const char* to;
    const char* text;
  } cases[] = {
      {AF_INET, "127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {AF_INET6, "::ffff:127.0.0.1", "::ffff:127.0.0.1", "127.0.0.1"},  // never "::ffff:…"
      {AF_INET6, "::1", "::1", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const std::size_t before = seen_.connectionCount();
    Client client(c.family, c.bind);
    client.send(c.to, port(), bytes("x"));
    ASSERT_TRUE(qx::testing::waitFor([&] { return seen_.connectionCount() == before + 1; }, 2s));
    std::string text;
    {
      std::lock_guard g(seen_.lock);
      text = seen_.connections.back()->remoteText();
    }
    EXPECT_EQ(text, c.text);
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->trafficClass, 0xB8);
  }
}

TEST_F(ListenerTest, ACancelledConnectionLeavesAtOnceAndIsMadeAgain) {
  int offered = 0;
  std::vector<std::uint64_t> ids;
  // Runs on the queue, so the test reads offered and ids only through queue_.sync. The fourth
  // offer makes offered 4 and is the first one admitted.
  listen({}, [&](UdpConnection& c) {
    ids.push_back(c.id());
    return ++offered > 3;  // the first three are refused
  });
  Client a(AF_INET, "127.0.0.1");
  for (int i = 0; i < 3; ++i) {
    a.send("127.0.0.1", port(), bytes("knock"));
    // offered goes up before the refusal cancels the connection, but both happen in one handler.
    // The sync runs after that handler, so the count checked next already reflects the cancel.
    ASSERT_TRUE(qx::testing::waitFor([&] { return queue_.sync([&] { return offered; }) == i + 1; }, 2s));
    EXPECT_EQ(queue_.sync([&] { return listener_->connectionCount(); }), 0u);  // nothing left behind
  }
  EXPECT_FALSE(a.receive(100ms));  // refused: nothing sent
  a.send("127.0.0.1", port(), bytes("again"));
  ASSERT_TRUE(qx::testing::waitFor([&] { return seen_.datagramCount() == 1; }, 2s));
  EXPECT_EQ(queue_.sync([&] { return listener_->connectionCount(); }), 1u);
  queue_.sync([&] {
    ASSERT_EQ(ids.size(), 4u);
    // After sorting, equal ids would be neighbours, and unique returns the end only if there are
    // none: four offers to one endpoint gave four ids.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  });

  // The owner's cancel of an admitted connection: gone at once, its handler told, re-made.
  std::shared_ptr<UdpConnection> admitted;
  {
    std::lock_guard g(seen_.lock);
    admitted = seen_.connections.at(0);
  }
  queue_.sync([&] {
    admitted->cancel();
    EXPECT_EQ(listener_->connectionCount(), 0u);
    admitted->send(bytes("after cancel"));  // does nothing
  });
  ASSERT_TRUE(qx::testing::waitFor([&] { return seen_.cancelledCount() > 0; }, 2s));
  EXPECT_TRUE(a.receive()) ;  // the reply to "again"
  // Nothing follows the reply to "again", which shows that the send made after the cancel did not
  // go out.
  EXPECT_FALSE(a.receive(100ms));
  a.send("127.0.0.1", port(), bytes("third life"));
  ASSERT_TRUE(qx::testing::waitFor([&] { return seen_.connectionCount() == 2; }, 2s));
  std::lock_guard g(seen_.lock);
  // The same remote endpoint gets a new connection with a new id, even while the test still holds
  // the cancelled one.
  EXPECT_NE(seen_.connections[1]->id(), admitted->id());
}

// Sends 0 to 99 to a connection that nobody reads. The first 64, 0 to 63, are kept and the later
// 36 dropped, so the reader gets 64 datagrams; once there is room again, "late" arrives as the
// 65th.
TEST_F(ListenerTest, AtMostSixtyFourDatagramsWaitForAReceive) {
  std::shared_ptr<UdpConnection> waiting;
  // Admitted but not read: datagrams queue up.
  auto made = UdpListener::create(queue_, {});
  ASSERT_TRUE(made);
  listener_ = std::move(*made);
  std::atomic<int> others{0};
  queue_.sync([&] {
    listener_->start({.ready = nullptr, .failed = nullptr, .newConnection = [&](std::shared_ptr<UdpConnection> c) {
                        if (!waiting) {
                          waiting = c;
                          c->start([] {});
                        } else {
                          ++others;
                        }
                      }});
  });
  Client a(AF_INET, "127.0.0.1"), marker(AF_INET, "127.0.0.1");
  const std::uint16_t p = listener_->port();
  for (int i = 0; i < 100; ++i) a.send("127.0.0.1", p, bytes(std::to_string(i)));
  marker.send("127.0.0.1", p, bytes("m"));  // read after the hundred on the same socket
  ASSERT_TRUE(qx::testing::waitFor([&] { return others.load() == 1; }, 2s));

  std::vector<std::string> got;
  // Each delivery asks for the next one, so the backlog is drained one receive at a time and the
  // last call stays waiting for "late".
  std::function<void()> readOne = [&] {
    waiting->receive([&](Bytes data) {
      got.emplace_back(data.begin(), data.end());
      readOne();
    });
  };
  queue_.sync(readOne);
  ASSERT_TRUE(qx::testing::waitFor([&] { return queue_.sync([&] { return got.size(); }) == 64; }, 2s));
  a.send("127.0.0.1", p, bytes("late"));
  ASSERT_TRUE(qx::testing::waitFor([&] { return queue_.sync([&] { return got.size(); }) == 65; }, 2s));
  queue_.sync([&] {
    for (int i = 0; i < 64; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_EQ(got[64], "late");
    waiting.reset();
  });
}

TEST_F(ListenerTest, ABurstLongerThanOneWakeIsReadToTheEnd) {
  // With replies off, 400 answers do not pile up at a client that never reads them.
  replies_ = false;
  listen({});
  Client a(AF_INET, "127.0.0.1");
  // Hold the queue while the burst lands, so it all waits in the socket at once.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Blocks the queue until release is set. The future is shared so that the lambda holding it can
  // be copied.
  queue_.async([released] { released.wait(); });
  constexpr int kBurst = 400;
  for (int i = 0; i < kBurst; ++i) a.send("127.0.0.1", port(), bytes(std::to_string(i)));
  release.set_value();
  ASSERT_TRUE(qx::testing::waitFor([&] { return seen_.datagramCount() == kBurst; }, 5s)) << seen_.datagramCount();
  std::lock_guard g(seen_.lock);
  // The last datagram recorded is "399": the end of the burst was read without another datagram
  // arriving to wake the listener.
  EXPECT_EQ(seen_.datagrams.back().second, bytes(std::to_string(kBurst - 1)));
}

TEST_F(ListenerTest, SendThenCancelAndListenerCancelEndEveryConnection) {
  listen({});
  Client a(AF_INET, "127.0.0.1"), b(AF_INET, "127.0.0.1"), c(AF_INET, "127.0.0.1");
  for (auto* client : {&a, &b, &c}) client->send("127.0.0.1", port(), bytes("hi"));
  ASSERT_TRUE(qx::testing::waitFor([&] { return seen_.datagramCount() == 3; }, 2s));
  // Takes each "re:hi" out of the way, so that the receives further down see only what is sent
  // from here on.
  for (auto* client : {&a, &b, &c}) ASSERT_TRUE(client->receive());
  std::vector<std::shared_ptr<UdpConnection>> connections;
  {
    std::lock_guard g(seen_.lock);
    connections = seen_.connections;
  }
  queue_.sync([&] {
    // The connection counts as cancelled and leaves the listener at once, taking the count from 3
    // to 2, yet its last datagram still reaches the client.
    connections[0]->sendThenCancel(bytes("bye"));
    EXPECT_TRUE(connections[0]->isCancelled());
    EXPECT_EQ(listener_->connectionCount(), 2u);
  });
  auto last = a.receive();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, bytes("bye"));

  queue_.sync([&] {
    connections[1]->send(bytes("before"));
    listener_->cancel();
    EXPECT_EQ(listener_->connectionCount(), 0u);
    connections[2]->send(bytes("after"));  // the socket is closed: nothing leaves
  });
  // All three cancel handlers run: one for sendThenCancel and two for the connections that the
  // listener's own cancel ended.
  ASSERT_TRUE(qx::testing::waitFor([&] { return seen_.cancelledCount() == 3; }, 2s));
  EXPECT_EQ(b.receive()->data, bytes("before"));
  EXPECT_FALSE(c.receive(100ms));
  for (const auto& connection : connections) EXPECT_TRUE(connection->isCancelled());
}

TEST_F(ListenerTest, ATakenPortCannotBeListenedOn) {
  listen({});
  for (const bool loopback : {false, true}) {
    auto second = UdpListener::create(queue_, {.port = port(), .loopbackOnly = loopback});
    ASSERT_FALSE(second) << loopback;
    EXPECT_EQ(second.error().error, EADDRINUSE);
  }
}

// Two namespaces joined by a veth pair named en0 at both ends: the host with two addresses of
// each family, the peer with one.
class NamespaceTest : public ListenerTest {
 protected:
  void SetUp() override {
    // Checked before any namespace is made; both are optional members so that they need not exist
    // when the check stops the setup.
    QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
    host_.emplace("host");
    peer_.emplace("peer");
    host_->addVeth("en0", {&*peer_, "en0"});
    for (const char* a : {"10.77.0.1/24", "10.77.0.2/24", "fd77::1/64", "fd77::2/64", "fe80::1/64"}) {
      host_->addAddress("en0", a);
    }
    for (const char* a : {"10.77.0.9/24", "fd77::9/64", "fe80::9/64"}) peer_->addAddress("en0", a);
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped the test, and then there is no listener to destroy.
    if (listener_) ListenerTest::TearDown();
  }

  std::optional<NetNamespace> host_;
  std::optional<NetNamespace> peer_;
};

TEST_F(NamespaceTest, RepliesLeaveFromTheAddressEachDatagramWasSentTo) {
  listen({}, nullptr, &*host_);
  struct Case {
    int family;
    const char* to;
    const char* remote;
  } cases[] = {
      {AF_INET, "10.77.0.1", "10.77.0.9"},
      {AF_INET, "10.77.0.2", "10.77.0.9"},
      {AF_INET6, "fd77::1", "fd77::9"},
      {AF_INET6, "fd77::2", "fd77::9"},
      {AF_INET6, "::ffff:10.77.0.2", "10.77.0.9"},
      {AF_INET6, "fe80::1%en0", "fe80::9%en0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const std::size_t before = seen_.connectionCount();
    // Each pass uses a new client inside the peer's namespace, where the socket is created and en0
    // is resolved. It is left unbound, so the kernel picks the peer address that fits the
    // destination.
    peer_->runIn([&] {
      Client client(c.family);
      client.send(c.to, port(), bytes("where"));
      auto reply = client.receive();
      ASSERT_TRUE(reply);
      std::string expected = c.to;
      // Drops the scope, which the received address does not have: "fe80::1%en0" is compared as
      // "fe80::1".
      expected = expected.substr(0, expected.find('%'));
      EXPECT_EQ(reply->from, expected);
      EXPECT_EQ(reply->trafficClass, 0xB8);
    });
    std::lock_guard g(seen_.lock);
    ASSERT_EQ(seen_.connections.size(), before + 1);
    EXPECT_EQ(seen_.connections.back()->remoteText(), c.remote);
    EXPECT_EQ(seen_.connections.back()->interfaceName(), "en0");
  }
}

TEST_F(NamespaceTest, LoopbackOnlyHearsNothingFromTheLink) {
  listen({.port = 0, .loopbackOnly = true}, nullptr, &*host_);
  peer_->runIn([&] {
    Client client(AF_INET);
    client.send("10.77.0.1", port(), bytes("from outside"));
    EXPECT_FALSE(client.receive(300ms));
  });
  EXPECT_EQ(seen_.connectionCount(), 0u);
  // The same listener answers a client inside the host, so the silence before came from the
  // loopback binding and not from a listener that was not running.
  host_->runIn([&] {
    Client local(AF_INET);
    local.send("127.0.0.1", port(), bytes("from inside"));
    EXPECT_TRUE(local.receive());
  });
  EXPECT_EQ(seen_.connectionCount(), 1u);
}

}  // namespace
}  // namespace qx::net
