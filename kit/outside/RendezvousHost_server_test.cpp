// The host's rendezvous connection against the test rendezvous server over real web sockets:
// registration, mailboxes, a silent path, stopping, and TLS with the run-time authority.
#include <gtest/gtest.h>

#include <mutex>

#include "kit/outside/RendezvousHost.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "kit/protocol/Hex.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/http/TlsContext.hpp"
#include "platform/http/testserver/TestServer.hpp"
#include "testing/Wait.hpp"
#include "testing/outside/RendezvousServer.hpp"

namespace qx {
namespace {

using testing::RendezvousServer;
using testing::waitFor;
using State = RendezvousHost::State;
using namespace std::chrono_literals;

// Runs the host over real sockets, so its callbacks fire on the queue while the test thread polls.
// The host is touched only inside queue.sync; states and messages are written on the queue and
// read by the test, so the mutex guards them.
class RendezvousHostServer : public ::testing::Test {
 protected:
  // Stops and releases the host on its own queue, where its other work runs. The pointer is still
  // null when a test ends before connect.
  void TearDown() override {
    queue.sync([&] {
      if (host) host->stop();
      host.reset();
    });
  }
  // Makes, configures and starts the host in one queue block: the ping period and callbacks must
  // be in place before start, or the first state changes would go unrecorded.
  void connect(const std::string& base, double pingInterval = 60) {
    queue.sync([&] {
      host = RendezvousHost::make(*http::Url::parse(base), identity, queue);
      host->pingInterval = pingInterval;
      host->onState = [this](const State& s) {
        std::lock_guard lock(mutex);
        states.push_back(s);
      };
      host->onMessage = [this](std::uint32_t mailbox, Bytes message) {
        std::lock_guard lock(mutex);
        messages.emplace_back(mailbox, std::move(message));
      };
      host->start();
    });
  }
  State state() {
    return queue.sync([&] { return host->state(); });
  }
  std::string id() const { return hexString(identity.hostID()); }

  // Declared before host so that it is destroyed after it; the host keeps only a reference to the
  // queue.
  Queue queue{"test.rvhost"};
  HostIdentity identity = HostIdentity::generate();
  std::shared_ptr<RendezvousHost> host;
  std::mutex mutex;
  std::vector<State> states;
  std::vector<std::pair<std::uint32_t, Bytes>> messages;
};

TEST_F(RendezvousHostServer, RegistersCarriesMailboxesAndStopsWithGoingAway) {
  RendezvousServer server({});
  connect(server.baseUrl());
  ASSERT_TRUE(waitFor([&] { return state() == State{RendezvousHost::Online{}}; }, 5s));
  EXPECT_TRUE(server.isRegistered(id()));

  // The first four bytes are the mailbox, high byte first: 0, 0, 1, 2 gives 1 * 256 + 2 = 258. The
  // rest, 'x', is the message.
  server.sendBinary(id(), Bytes{0, 0, 1, 2, 'x'});
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return !messages.empty();
  }, 3s));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(messages[0], (std::pair<std::uint32_t, Bytes>{258, Bytes{'x'}}));
  }
  queue.sync([&] { host->stop(); });
  EXPECT_EQ(state(), State{RendezvousHost::Offline{}});
  ASSERT_TRUE(waitFor([&] {
    const auto codes = server.closeCodesReceived();
    return std::find(codes.begin(), codes.end(), 1001) != codes.end();
  }, 3s));
  // Longer than the first computed reconnect delay of 1 s, so a reconnect left pending by stop
  // would show up as a second attempt.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(server.attempts().size(), 1u);
}

TEST_F(RendezvousHostServer, ASilentPathIsALossWithinTwoPings) {
  RendezvousServer server({});
  connect(server.baseUrl(), 0.5);
  ASSERT_TRUE(waitFor([&] { return state() == State{RendezvousHost::Online{}}; }, 5s));
  server.freeze(id());
  const auto frozen = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return std::holds_alternative<RendezvousHost::BackingOff>(state()); }, 5s));
  // With a 0.5 s period, a ping goes out within 0.5 s of the freeze and the next firing finds it
  // unanswered, so the loss is due after about 1 s; the rest is slack.
  EXPECT_LT(std::chrono::steady_clock::now() - frozen, 2500ms);
}

TEST_F(RendezvousHostServer, ADroppedHostBacksOffAsAskedAndComesBack) {
  RendezvousServer server({});
  connect(server.baseUrl());
  ASSERT_TRUE(waitFor([&] { return state() == State{RendezvousHost::Online{}}; }, 5s));
  server.sendBackoff(id(), 1.5);
  // Gives the host time to read the request before the connection is cut. The asked-for 1.5
  // differs from the computed first delay of 1, so the state checked below shows which one was
  // used.
  std::this_thread::sleep_for(200ms);
  server.dropHost(id(), RendezvousServer::Drop::abort);
  ASSERT_TRUE(waitFor([&] { return state() == State{RendezvousHost::BackingOff{1.5}}; }, 3s));
  ASSERT_TRUE(waitFor([&] { return state() == State{RendezvousHost::Online{}}; }, 8s));
  EXPECT_EQ(server.attempts().size(), 2u);
}

TEST_F(RendezvousHostServer, TlsWithTheRunTimeAuthorityConnectsAndAnotherDoesNot) {
  // Both certificates name the same address, so the authority that signed them is the only
  // difference between the failing and the succeeding connection.
  const auto trusted = http::makeTestCertificates({}, {"127.0.0.1"});
  const auto stranger = http::makeTestCertificates({}, {"127.0.0.1"});
  ASSERT_TRUE(http::TlsContext::addProcessAnchor(trusted.authorityPem));
  {
    RendezvousServer::Options o;
    o.tls = RendezvousServer::Tls{stranger.certificatePem, stranger.keyPem};
    RendezvousServer server(o);
    ASSERT_EQ(server.baseUrl().rfind("https://", 0), 0u);
    connect(server.baseUrl());
    ASSERT_TRUE(waitFor([&] { return std::holds_alternative<RendezvousHost::BackingOff>(state()); }, 10s));
    EXPECT_FALSE(server.isRegistered(id()));
    // The first host is stopped and released here, before its server goes out of scope and before
    // connect puts a new host in the same member.
    queue.sync([&] {
      host->stop();
      host.reset();
    });
  }
  RendezvousServer::Options o;
  o.tls = RendezvousServer::Tls{trusted.certificatePem, trusted.keyPem};
  RendezvousServer server(o);
  connect(server.baseUrl());
  ASSERT_TRUE(waitFor([&] { return state() == State{RendezvousHost::Online{}}; }, 10s));
}

}  // namespace
}  // namespace qx
