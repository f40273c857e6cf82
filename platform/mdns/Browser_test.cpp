/*
 * Runs the browser against real buses and daemons in separate network namespaces, and skips where
 * those cannot be set up. Each test points the bus address at its own bus before startBrowser,
 * since the client looks it up on starting. Handlers record into Seen on the queue's thread while
 * the test polls it with waitFor. The cases cover a host that appears and leaves, a bus without a
 * daemon, a daemon that stops, and the loopback-only option.
 */
#include "platform/mdns/Browser.hpp"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "kit/security/PairingCode.hpp"
#include "platform/dispatch/Queue.hpp"
#include "testing/AvahiDaemon.hpp"
#include "testing/DbusDaemon.hpp"
#include "testing/NetNamespace.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/service/ServiceTopology.hpp"

namespace qx::mdns {
namespace {

using namespace std::chrono_literals;
using qx::testing::AvahiDaemon;
using qx::testing::DbusDaemon;
using qx::testing::NetNamespace;
using qx::testing::QxHostProcess;
using qx::testing::ServiceTopology;
using qx::testing::waitFor;

// What a browser's handlers saw, read from the test's thread.
struct Seen {
  // Guards the three members below: the handlers write them on the queue while the test reads them
  // on its own thread.
  std::mutex mutex;
  int ready = 0;
  std::vector<std::string> failures;
  std::vector<std::vector<Browser::Result>> sets;

  // The handlers capture this, so the Seen must outlive any browser given them.
  Browser::Handlers handlers() {
    return {
        .ready = [this] { std::lock_guard l(mutex); ++ready; },
        .failed = [this](const std::string& reason) { std::lock_guard l(mutex); failures.push_back(reason); },
        .results = [this](const std::vector<Browser::Result>& set) { std::lock_guard l(mutex); sets.push_back(set); },
    };
  }
  // A copy of the newest set. nullopt means that no set has come yet, which differs from a set
  // that came empty.
  std::optional<std::vector<Browser::Result>> last() {
    std::lock_guard l(mutex);
    if (sets.empty()) return std::nullopt;
    return sets.back();
  }
  std::size_t failureCount() {
    std::lock_guard l(mutex);
    return failures.size();
  }
};

// Points into set, so the result is good only while that vector lives and is unchanged.
const Browser::Result* named(const std::vector<Browser::Result>& set, const std::string& name) {
  auto it = std::find_if(set.begin(), set.end(), [&](const auto& r) { return r.name == name; });
  return it == set.end() ? nullptr : &*it;
}

// The first match counts; nullopt tells a missing key from one with an empty value.
std::optional<std::string> txtValue(const Browser::Result& r, const std::string& key) {
  for (const auto& [k, v] : r.txt) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// The Avahi client finds the system bus through the environment, and the bus library reads it
// once per process: each test points it at its own bus and starts the library over after.
class BrowserTest : public ::testing::Test {
 protected:
  void useBus(const std::string& address) { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); }
  void TearDown() override {
    // The browser goes first, on its queue, because its bus connection must be closed before the
    // library is shut down.
    queue_.sync([&] { browser_.reset(); });
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    dbus_shutdown();
  }
  void startBrowser(Browser::Options options = {}) {
    queue_.sync([&] {
      // Creation, start and the check share one queue turn, so posted handlers cannot have run
      // yet. For the same reason the check needs no lock.
      browser_ = std::make_unique<Browser>(queue_, options);
      browser_->start(seen_.handlers());
      EXPECT_EQ(seen_.ready + seen_.failures.size(), 0u) << "posted, never inline";
    });
  }

  // Declared before the queue and so destroyed after it, as handlers on the queue write here.
  Seen seen_;
  Queue queue_{"mdns-browser"};
  std::unique_ptr<Browser> browser_;
};

TEST_F(BrowserTest, FindsAHostOnTheLinkAndLosesItWhenItEnds) {
  QX_REQUIRE_OR_SKIP(ServiceTopology::available(), ServiceTopology::unavailableReason());
  ServiceTopology net;
  QxHostProcess::Options options;
  options.binary = QX_HOST_BINARY;
  // A name with a space and a two-byte UTF-8 letter, so the test also shows that names arrive
  // unescaped. The space after \xa9 ends the hex escape.
  options.arguments = {"--pair", "--approve", "no", "--name", "Attic \xc3\xa9 Studio"};  // advertised
  options.ns = &net.host();
  options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", net.hostBus().address()}};
  QxHostProcess host(options);
  const auto link = host.waitForLink();
  ASSERT_TRUE(link) << host.printable();
  const auto code = PairingCode::fromURL(*link);
  ASSERT_TRUE(code);

  // The host was started with its own side's bus; the browser uses the other side's, so the
  // service has to be found across the link.
  useBus(net.controllerBus().address());
  startBrowser();
  const std::string name = "Attic \xc3\xa9 Studio";
  ASSERT_TRUE(waitFor([&] { auto s = seen_.last(); return s && named(*s, name) != nullptr; }, 15s))
      << host.printable() << net.controllerMdns().log();
  // last() returns a temporary and named() points into it, so the result is copied within this one
  // statement.
  const Browser::Result found = *named(*seen_.last(), name);
  EXPECT_EQ(found.type, "_qxremote._udp");
  EXPECT_EQ(found.domain, "local");
  EXPECT_EQ(found.address, ServiceTopology::hostIp);
  EXPECT_FALSE(found.ipv6);
  EXPECT_EQ(found.port, host.port());
  // The advertised id must be the one in the pairing link that the host printed.
  EXPECT_EQ(txtValue(found, "id"), code->macID);
  EXPECT_EQ(txtValue(found, "v"), "1");
  {
    std::lock_guard l(seen_.mutex);
    EXPECT_EQ(seen_.ready, 1);
    EXPECT_TRUE(seen_.failures.empty());
  }

  ASSERT_TRUE(host.signal(SIGTERM));
  ASSERT_TRUE(host.waitExit(10s));
  // The host's exit must lead to a new set without it; an empty set counts, while having had no
  // set at all would not.
  EXPECT_TRUE(waitFor([&] { auto s = seen_.last(); return s && named(*s, name) == nullptr; }, 15s))
      << net.controllerMdns().log();
  std::lock_guard l(seen_.mutex);
  // Neither the removal nor later flushes send ready a second time.
  EXPECT_EQ(seen_.ready, 1);
  EXPECT_TRUE(seen_.failures.empty());
}

TEST_F(BrowserTest, FailsWithoutADaemon) {
  QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
  QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
  NetNamespace ns("browse");
  DbusDaemon bus({.ns = &ns});  // a bus nobody browses on
  useBus(bus.address());
  startBrowser();
  // With no daemon on the bus avahi_client_new fails, and failLater reports it on a later turn.
  ASSERT_TRUE(waitFor([&] { return seen_.failureCount() == 1; }, 5s));
  // Leaves time for a second failure or a late ready to arrive.
  std::this_thread::sleep_for(200ms);
  std::lock_guard l(seen_.mutex);
  EXPECT_EQ(seen_.failures.size(), 1u);
  EXPECT_EQ(seen_.ready, 0);
  EXPECT_TRUE(seen_.sets.empty());
}

TEST_F(BrowserTest, FailsWhenTheDaemonGoesAway) {
  QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
  QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
  QX_REQUIRE_OR_SKIP(AvahiDaemon::available(), AvahiDaemon::unavailableReason());
  NetNamespace ns("browse"), peer("peer");
  // Gives the daemon a link with multicast and an address to browse on.
  ns.addVeth("en0", {&peer, "en0"});
  ns.ip({"link", "set", "en0", "multicast", "on"});
  ns.addAddress("en0", "10.78.0.1/24");
  DbusDaemon bus({.ns = &ns});
  // Optional, so the daemon can be ended in the middle of the test while the bus keeps running.
  std::optional<AvahiDaemon> avahi(std::in_place, ns, bus);
  useBus(bus.address());
  startBrowser();
  // No host runs here, so no result can bring ready; it has to come from the end of the first
  // browse round.
  ASSERT_TRUE(waitFor([&] { std::lock_guard l(seen_.mutex); return seen_.ready == 1; }, 10s)) << avahi->log();
  avahi.reset();
  ASSERT_TRUE(waitFor([&] { return seen_.failureCount() == 1; }, 10s));
  std::this_thread::sleep_for(200ms);
  // Client and browser may both report the loss, but the handler must hear of it once.
  EXPECT_EQ(seen_.failureCount(), 1u);
}

TEST_F(BrowserTest, LoopbackOnlyAsksNoDaemon) {
  qx::testing::ScratchDir folder;
  // No bus listens at this path, so any attempt to connect would show up as a failure below.
  useBus("unix:path=" + (folder.path() / "no-bus").string());
  startBrowser({.loopbackOnly = true});
  std::this_thread::sleep_for(300ms);
  std::lock_guard l(seen_.mutex);
  EXPECT_EQ(seen_.ready, 0);
  EXPECT_TRUE(seen_.failures.empty()) << "no daemon was asked, so none was missed";
  EXPECT_TRUE(seen_.sets.empty());
}

}  // namespace
}  // namespace qx::mdns
