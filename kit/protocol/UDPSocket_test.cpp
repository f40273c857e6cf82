/*
 * Runs real sockets over loopback against a queue that the fixture owns. A Receiver is filled on
 * that queue and read by the test thread, with its mutex between them. Since delivery is
 * asynchronous, the tests wait for a count or an event before they compare, and some then run an
 * empty block through the queue so that work already queued there has finished. The resolver cases
 * need neither socket nor queue.
 */
#include "kit/protocol/UDPSocket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.hpp"
#include "testing/Require.hpp"
#include "testing/Wait.hpp"

namespace qx {
namespace {
using namespace std::chrono_literals;

// Port 0 asks for a free port at bind; at() puts in the real one for sending.
const PeerAddress loopback4 = *PeerAddress::parse("127.0.0.1:0");
const PeerAddress loopback6 = *PeerAddress::parse("[::1]:0");

PeerAddress at(const PeerAddress& host, std::uint16_t port) { return *PeerAddress::make(host.ip(), port); }

// Binds as well as opens, because an IPv6 socket can be created on a machine where ::1 is not
// assigned.
bool haveIPv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A socket whose datagrams are collected for the test to read.
struct Receiver {
  struct Datagram {
    Bytes bytes;
    PeerAddress sender;
  };
  std::shared_ptr<UDPSocket> socket;
  std::mutex mutex;
  std::vector<Datagram> got;

  // Returns a copy, so the caller can look at it unlocked while the queue goes on appending.
  std::vector<Datagram> snapshot() {
    std::lock_guard lock(mutex);
    return got;
  }
  bool waitCount(std::size_t n) {
    return testing::waitFor([&] { return snapshot().size() >= n; }, 5s);
  }
};

class UDPSocketTest : public ::testing::Test {
 protected:
  // A fixture member outlives the sockets local to a test body, as the queue must.
  Queue queue{"qx.test.udp"};

  std::shared_ptr<UDPSocket> open(std::optional<PeerAddress> bind) {
    auto socket = UDPSocket::make(bind, queue);
    EXPECT_TRUE(socket) << socket.error().message();
    return socket ? *socket : nullptr;
  }
  std::unique_ptr<Receiver> receiver(std::optional<PeerAddress> bind) {
    // On the heap because the handler keeps a raw pointer, which has to stay valid when r is
    // returned.
    auto r = std::make_unique<Receiver>();
    r->socket = open(bind);
    if (!r->socket) return r;
    Receiver* raw = r.get();
    // Waiting here means the handler is installed before the test sends anything; an earlier
    // datagram could be dropped.
    queue.sync([&] {
      raw->socket->setOnDatagram([raw](Bytes bytes, const PeerAddress& sender) {
        std::lock_guard lock(raw->mutex);
        raw->got.push_back({std::move(bytes), sender});
      });
    });
    return r;
  }
  // sync waits for the block, so successive sends keep their order.
  void send(UDPSocket& from, Bytes bytes, const PeerAddress& to) {
    queue.sync([&] { from.send(bytes, to); });
  }
};

TEST_F(UDPSocketTest, UnboundSocketIsDualStackAndReportsIPv4SendersAsFourBytes) {
  auto r = receiver(std::nullopt);
  ASSERT_TRUE(r->socket);
  EXPECT_TRUE(r->socket->isV6());
  ASSERT_NE(r->socket->port(), 0);

  auto v4 = open(loopback4);
  ASSERT_TRUE(v4);
  EXPECT_FALSE(v4->isV6());
  send(*v4, {1, 2, 3}, at(loopback4, r->socket->port()));
  ASSERT_TRUE(r->waitCount(1));
  auto first = r->snapshot()[0];
  EXPECT_EQ(first.bytes, (Bytes{1, 2, 3}));
  EXPECT_EQ(first.sender, at(loopback4, v4->port()));

  QX_REQUIRE_OR_SKIP(haveIPv6Loopback(), "no IPv6 loopback on this machine");
  auto v6 = open(loopback6);
  ASSERT_TRUE(v6);
  send(*v6, {4}, at(loopback6, r->socket->port()));
  ASSERT_TRUE(r->waitCount(2));
  EXPECT_EQ(r->snapshot()[1].sender, at(loopback6, v6->port()));
}

// The receiver is IPv4-only, so arrival itself proves that the mapped destination left as plain
// IPv4.
TEST_F(UDPSocketTest, DualStackSocketSendsToIPv4DestinationsAsMapped) {
  auto r = receiver(loopback4);
  auto dual = open(std::nullopt);
  ASSERT_TRUE(r->socket && dual);
  send(*dual, {9, 9}, at(loopback4, r->socket->port()));
  ASSERT_TRUE(r->waitCount(1));
  EXPECT_EQ(r->snapshot()[0].bytes, (Bytes{9, 9}));
  EXPECT_EQ(r->snapshot()[0].sender.ip().size(), 4u);
}

TEST_F(UDPSocketTest, LongDatagramArrivesCutToTheBufferSize) {
  auto r = receiver(loopback4);
  auto sender = open(loopback4);
  ASSERT_TRUE(r->socket && sender);
  Bytes big(3000);
  // Values run 0, 7, 14 and wrap at 256 (i = 37 gives 3), so neighbouring bytes differ and a small
  // shift shows up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  send(*sender, big, at(loopback4, r->socket->port()));
  // If the 952 bytes past 2048 were kept, they would come before this one as a second datagram.
  send(*sender, {42}, at(loopback4, r->socket->port()));
  ASSERT_TRUE(r->waitCount(2));
  EXPECT_EQ(r->snapshot()[0].bytes, Bytes(big.begin(), big.begin() + UDPSocket::maxDatagram));
  EXPECT_EQ(r->snapshot()[1].bytes, Bytes{42});
}

TEST_F(UDPSocketTest, EmptyDatagramDoesNotEndTheDrain) {
  auto socket = open(loopback4);
  auto sender = open(loopback4);
  ASSERT_TRUE(socket && sender);
  std::mutex mutex;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  };
  queue.sync([&] {
    socket->setOnDatagram([&](Bytes bytes, const PeerAddress&) {
      // at(0) throws on empty Bytes, so an empty datagram reaching the handler would not pass
      // unnoticed.
      note("d" + std::to_string(bytes.at(0)));
      // Runs once the current pass over the socket has ended.
      if (bytes.at(0) == 1) queue.async([&] { note("pass end"); });
    });
  });
  // All of them wait in the socket before the queue reads any: one pass must deliver every
  // one, the empty datagram skipped, so a burst costs one wake-up and nothing waits behind it.
  std::atomic<bool> blocking{false};
  std::atomic<bool> release{false};
  // Holds the queue so the source's handler cannot read yet; the 5 s limit keeps a failed test
  // from hanging.
  queue.async([&] {
    blocking = true;
    testing::waitFor([&] { return release.load(); }, 5s);
  });
  ASSERT_TRUE(testing::waitFor([&] { return blocking.load(); }));
  const auto to = at(loopback4, socket->port());
  // Called directly: the fixture's send would wait behind the block that holds the queue.
  for (const Bytes& d : {Bytes{1}, Bytes{}, Bytes{2}, Bytes{}, Bytes{3}}) sender->send(d, to);
  release = true;
  ASSERT_TRUE(testing::waitFor([&] {
    std::lock_guard lock(mutex);
    return events.size() >= 4;
  }));
  queue.sync([] {});
  std::lock_guard lock(mutex);
  // Had the pass stopped at the first empty datagram, "pass end" would come right after d1.
  EXPECT_EQ(events, (std::vector<std::string>{"d1", "d2", "d3", "pass end"}));
}

TEST_F(UDPSocketTest, BindingATakenPortFailsWithAddressInUse) {
  auto first = open(loopback4);
  ASSERT_TRUE(first);
  // make is called directly, since open would record the expected error as a test failure.
  auto second = UDPSocket::make(at(loopback4, first->port()), queue);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::address_in_use);
  EXPECT_EQ(second.error().category(), std::generic_category());
}

TEST_F(UDPSocketTest, NothingLeavesAClosedSocketOrAnIPv4SocketForAnIPv6Destination) {
  auto r = receiver(std::nullopt);
  auto v4 = open(loopback4);
  auto marker = open(loopback4);
  ASSERT_TRUE(r->socket && v4 && marker);
  const auto to4 = at(loopback4, r->socket->port());
  // The v4 socket cannot reach ::1 (or the mapped form of 127.0.0.1): those sends are dropped.
  send(*v4, {6}, at(loopback6, r->socket->port()));
  send(*v4, {6}, *PeerAddress::make(Bytes{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, r->socket->port()));
  send(*v4, {4}, to4);
  queue.sync([&] {
    v4->close();
    v4->close();
  });
  EXPECT_TRUE(v4->closed());
  send(*v4, {5}, to4);
  // Loopback delivers in sending order, so the marker arrives after anything sent before it.
  send(*marker, {0xFF}, to4);
  ASSERT_TRUE(r->waitCount(2));
  queue.sync([] {});
  std::vector<Bytes> bytes;
  for (auto& d : r->snapshot()) bytes.push_back(d.bytes);
  // A 6 or a 5 in this list would mean that a send which should have been dropped got out.
  EXPECT_EQ(bytes, (std::vector<Bytes>{{4}, {0xFF}}));
}

TEST_F(UDPSocketTest, CloseAndTheLastReferenceReleaseThePort) {
  for (bool byClose : {true, false}) {
    auto socket = open(loopback4);
    ASSERT_TRUE(socket);
    const auto port = socket->port();
    if (byClose) {
      socket->close();
    } else {
      socket.reset();
    }
    // The descriptor is closed on the queue; then the port can be bound again.
    EXPECT_TRUE(testing::waitFor([&] { return UDPSocket::make(at(loopback4, port), queue).has_value(); }, 5s))
        << (byClose ? "close" : "last reference");
  }
}

TEST_F(UDPSocketTest, DatagramsWithoutAHandlerAreDroppedWithoutStallingLaterOnes) {
  auto quiet = open(loopback4);
  auto sender = open(loopback4);
  ASSERT_TRUE(quiet && sender);
  const auto to = at(loopback4, quiet->port());
  send(*sender, {1}, to);
  queue.sync([] {});
  // The handler adds up values: 2 means just the later datagram came, while 3 would mean both did.
  std::atomic<int> got{0};
  queue.sync([&] { quiet->setOnDatagram([&](Bytes b, const PeerAddress&) { got += b.at(0); }); });
  send(*sender, {2}, to);
  ASSERT_TRUE(testing::waitFor([&] { return got.load() != 0; }, 5s));
  queue.sync([] {});
  EXPECT_EQ(got.load(), 2);
}

TEST(UDPSocketResolve, LiteralsResolveWithoutNames) {
  // The mapped literal comes back as plain IPv4, 65536 is one past the largest port, and the last
  // row fails at its port before its name is looked up.
  struct Case {
    std::string_view text;
    std::optional<std::string> address;
  } cases[] = {
      {"[::1]:3478", "[::1]:3478"},
      {"[2001:db8::1]:80", "[2001:db8::1]:80"},  // never asks the resolver
      {"127.0.0.1:3478", "127.0.0.1:3478"},
      {"[::ffff:127.0.0.1]:9", "127.0.0.1:9"},
      {"127.0.0.1:+9", "127.0.0.1:9"},
      {"no-colon", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"some.host:-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = UDPSocket::resolve(c.text);
    ASSERT_EQ(a.has_value(), c.address.has_value()) << c.text;
    if (a) {
      EXPECT_EQ(a->description(), *c.address) << c.text;
    }
  }
  // The length is given because a plain C string would stop at the NUL: 9 characters of address,
  // the NUL and x make 11.
  EXPECT_FALSE(UDPSocket::resolve(std::string_view("127.0.0.1\0x", 11), 80));
}
}  // namespace
}  // namespace qx
