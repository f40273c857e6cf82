#include "platform/net/PathMonitor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.hpp"
#include "testing/NetNamespace.hpp"
#include "testing/Require.hpp"
#include "testing/Wait.hpp"

namespace qx::net {
namespace {

using namespace std::chrono_literals;
using qx::testing::NetNamespace;
using qx::testing::waitFor;

struct Summaries {
  std::mutex mutex;
  std::vector<std::string> seen;

  void add(const std::string& summary) {
    std::lock_guard l(mutex);
    seen.push_back(summary);
  }
  std::vector<std::string> copy() {
    std::lock_guard l(mutex);
    return seen;
  }
};

// The monitor sees the namespace it is made in, whatever thread its queue runs on.
std::unique_ptr<PathMonitor> madeIn(const NetNamespace& ns, Queue& queue, std::string& error) {
  return ns.runIn([&]() -> std::unique_ptr<PathMonitor> {
    auto made = PathMonitor::create(queue);
    if (made) return std::move(*made);
    error = made.error().description;
    return nullptr;
  });
}

TEST(PathMonitor, EachChangeOfThePathIsHandedUpOnce) {
  QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
  NetNamespace home("path"), far("far");
  Queue queue("path-monitor");
  std::string error;
  std::unique_ptr<PathMonitor> monitor = madeIn(home, queue, error);
  ASSERT_TRUE(monitor) << error;
  Summaries summaries;
  queue.sync([&] {
    monitor->start([&](const std::string& s) { summaries.add(s); });
  });

  std::vector<std::string> expected;
  // Runs a change, then waits for the summary it should bring (none when unchanged) and for
  // any late second one.
  auto step = [&](const char* what, const std::function<void()>& change, std::optional<std::string> next) {
    SCOPED_TRACE(what);
    change();
    if (next) expected.push_back(*next);
    EXPECT_TRUE(waitFor([&] { return summaries.copy().size() >= expected.size(); }, 3s));
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(PathMonitor::kSettle * 1000) + 300));
    EXPECT_EQ(summaries.copy(), expected);
  };

  step("at start", [] {}, "unsatisfied  ");
  step("a link with only its link-local address", [&] { home.addVeth("en0", {&far, "en1"}); }, std::nullopt);
  step("an address", [&] { home.addAddress("en0", "192.0.2.1/24"); }, "satisfied en0 ");
  step("a default route", [&] { home.addRoute("default", "en0", "192.0.2.254"); }, "satisfied en0 192.0.2.254");
  step("a second address on the same link", [&] { home.addAddress("en0", "2001:db8::1/64"); }, std::nullopt);
  step("an IPv6 default route", [&] { home.addRoute("default", "en0", "2001:db8::fe"); },
       "satisfied en0 192.0.2.254,2001:db8::fe");
  step("a second link", [&] {
    home.addVeth("en2", {&far, "en3"});
    home.addAddress("en2", "198.51.100.1/24");
  }, "satisfied en0,en2 192.0.2.254,2001:db8::fe");
  step("the links down", [&] {
    home.ip({"link", "set", "en0", "down"});
    home.ip({"link", "set", "en2", "down"});
  }, "unsatisfied  ");
  // IPv4 addresses stay over a down and up; the routes through the link went with it.
  step("a link up again", [&] { home.ip({"link", "set", "en0", "up"}); }, "satisfied en0 ");

  auto now = queue.sync([&] { return monitor->summary(); });
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, "satisfied en0 ");
  queue.sync([&] { monitor.reset(); });
}

TEST(PathMonitor, NothingRunsAfterCancel) {
  QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
  NetNamespace home("path"), far("far");
  Queue queue("path-monitor");
  std::string error;
  std::unique_ptr<PathMonitor> monitor = madeIn(home, queue, error);
  ASSERT_TRUE(monitor) << error;
  Summaries summaries;
  queue.sync([&] {
    monitor->start([&](const std::string& s) { summaries.add(s); });
  });
  ASSERT_TRUE(waitFor([&] { return summaries.copy().size() == 1; }, 3s));
  // The queue is held while the network changes, and the cancel is queued before it is let go:
  // whatever the change queued runs at most just before the cancel, well inside the settling
  // time, however slowly the change itself ran.
  std::promise<void> release;
  queue.async([held = release.get_future().share()] { held.wait(); });
  home.addVeth("en0", {&far, "en1"});
  home.addAddress("en0", "192.0.2.1/24");
  queue.async([&] {
    monitor->cancel();
    monitor->cancel();
  });
  release.set_value();
  queue.sync([] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(PathMonitor::kSettle * 1000) + 300));
  EXPECT_EQ(summaries.copy().size(), 1u);
  queue.sync([&] { monitor.reset(); });
}

}  // namespace
}  // namespace qx::net
