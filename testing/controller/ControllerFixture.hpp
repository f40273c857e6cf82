/*
 * Lets a test drive a controller client step by step in manual time and look at its private state.
 * The probe runs each access as a synchronous call on the client's queue, so it sees fields
 * between tasks and not in the middle of one. The fixture builds the client from its own fakes,
 * and its time helpers alternate between moving the clock and letting the queue drain, so that
 * timers and posted replies interleave as they would in real time. The host is attached before the
 * client exists, and a held decoder is released before the client is dropped.
 */
#pragma once
// The controller tests' fixture: a client on a ManualClock with fake transports and a fake host
// attached to every connection it makes.
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"
#include "platform/dispatch/Clock.hpp"
#include "testing/controller/ControllerFakes.hpp"
#include "testing/controller/FakeAwayLink.hpp"
#include "testing/controller/FakeHost.hpp"

namespace qx {

// Reads the client's fields on its queue.
struct ControllerClientProbe {
  // Blocks until fn has run. The result comes back by value, so a reference to a client field does
  // not leave the queue.
  template <class F>
  static auto read(ControllerClient& c, F&& fn) {
    return c.queue_->sync([&] { return fn(c); });
  }
  static int failures(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.failures_; });
  }
  static bool hasLink(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.link_ != nullptr; });
  }
  static bool hasChannel(ControllerClient& c) {
    // The link is tested first, and both reads happen in one call on the queue, so the link cannot
    // go away between them.
    return read(c, [](ControllerClient& x) { return x.link_ && x.link_->channel.has_value(); });
  }
  static std::size_t pending(ControllerClient& c) {
    // 0 stands both for an empty outbox and for no link; hasLink() tells them apart.
    return read(c, [](ControllerClient& x) { return x.link_ ? x.link_->outbox.pendingCount() : std::size_t{0}; });
  }
  static bool hasRetry(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.retry_ != nullptr; });
  }
  static bool timersRunning(ControllerClient& c) {
    // True while either timer exists, so false means that both are gone.
    return read(c, [](ControllerClient& x) { return x.heartbeat_ != nullptr || x.videoTimer_ != nullptr; });
  }
  static std::optional<ControllerClient::Resume> resume(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.resume_; });
  }
  static bool versionBlocked(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.versionBlocked_; });
  }
  static bool networkDenied(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.networkDenied_; });
  }
  static void setFailures(ControllerClient& c, int failures) {
    read(c, [failures](ControllerClient& x) { x.failures_ = failures; });
  }
  static void setOfflineVisits(ControllerClient& c, int visits) {
    read(c, [visits](ControllerClient& x) { x.offlineVisits_ = visits; });
  }
  static void setResume(ControllerClient& c, std::optional<ControllerClient::Resume> resume) {
    // Capturing the parameter by reference is fine because read() does not return until the lambda
    // has finished.
    read(c, [&resume](ControllerClient& x) { x.resume_ = std::move(resume); });
  }
  // Runs fn on the queue with the client (for private steps).
  template <class F>
  static void onQueue(ControllerClient& c, F&& fn) {
    read(c, [&](ControllerClient& x) {
      fn(x);
      return 0;
    });
  }
  static void linkLost(ControllerClient& c) {
    onQueue(c, [](ControllerClient& x) {
      // A copy is passed, so linkLost() can clear link_ without changing its own argument.
      auto link = x.link_;
      x.linkLost(link);
    });
  }
  static void scheduleRetry(ControllerClient& c) {
    onQueue(c, [](ControllerClient& x) { x.scheduleRetry(); });
  }
  static bool inSession(ControllerClient& c) { return hasChannel(c); }
  static bool unlocking(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.unlocking_; });
  }
  static bool hasTarget(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.target_.has_value(); });
  }
  static int offlineVisits(ControllerClient& c) {
    return read(c, [](ControllerClient& x) { return x.offlineVisits_; });
  }
  // Takes no detour through the queue, so it must be called from code already running there, for
  // instance inside onQueue(). Without a link it does nothing.
  static void setQueueMs(ControllerClient& x, double ms) {
    if (x.link_) x.link_->queueMs = ms;
  }
  // (retryAfter, patience) of the link's reassembler.
  static std::pair<double, double> reassembler(ControllerClient& c) {
    return read(c, [](ControllerClient& x) {
      // Without a link both values are 0.0.
      return x.link_ ? std::pair{x.link_->reassembler.retryAfter(), x.link_->reassembler.patience()}
                     : std::pair{0.0, 0.0};
    });
  }
  // Closes the link without a reason and starts the next one at once (on the queue).
  static void closeAndStart(ControllerClient& x) {
    x.closeLink(std::nullopt);
    x.startLink();
  }
  // Closes the link without a reason and schedules a retry (on the queue).
  static void closeAndRetry(ControllerClient& x) {
    x.closeLink(std::nullopt);
    x.scheduleRetry();
  }
  // Every field of the initial-value list.
  struct Initial {
    // The names ending in Absent are true when the client's member is empty. The plain ones, such
    // as unlocking or paused, carry the member's own value, so a test cannot expect the same
    // answer from all of them.
    bool awayAbsent, resumeAbsent, awayUnlocked, unlocking, lastInfoAbsent, wantedQualityAbsent, pathMonitorAbsent,
        lastPathAbsent, lastMacStateAbsent, browserAbsent, foundEmpty, targetAbsent, linkAbsent, versionBlocked,
        retryAbsent, heartbeatAbsent, videoTimerAbsent, pairingAbsent, lastStatusAbsent, networkDenied, paused,
        flushQueued, latestZero, handlerAbsent;
    int versionHints, failures, offlineVisits, migrations;
    double searchStarted;
    std::string queueLabel;
  };
  static Initial initial(ControllerClient& c) {
    return read(c, [](ControllerClient& x) {
      // All fields are read in a single call on the queue, so they describe one moment and not a
      // mix of several.
      Initial i{};
      i.awayAbsent = !x.away_;
      i.resumeAbsent = !x.resume_;
      i.awayUnlocked = x.awayUnlocked_;
      i.unlocking = x.unlocking_;
      i.lastInfoAbsent = !x.lastInfo_;
      i.wantedQualityAbsent = !x.wantedQuality_;
      i.pathMonitorAbsent = !x.pathMonitor_;
      i.lastPathAbsent = !x.lastPath_;
      i.lastMacStateAbsent = !x.lastMacState_;
      i.browserAbsent = !x.browser_;
      i.foundEmpty = x.found_.empty();
      i.targetAbsent = !x.target_;
      i.linkAbsent = !x.link_;
      i.versionBlocked = x.versionBlocked_;
      i.retryAbsent = !x.retry_;
      i.heartbeatAbsent = !x.heartbeat_;
      i.videoTimerAbsent = !x.videoTimer_;
      i.pairingAbsent = !x.pairing_;
      i.lastStatusAbsent = !x.lastStatus_;
      i.networkDenied = x.networkDenied_;
      i.paused = x.paused_;
      {
        // latest_ has a mutex of its own, so being on the queue is not enough to read it. The
        // scope ends before the frame handler's mutex is taken, so the two are not held together.
        std::lock_guard lock(x.latestMutex_);
        i.flushQueued = x.latest_.flushQueued;
        i.latestZero = x.latest_.motion == MotionTotals::zero;
      }
      {
        std::lock_guard lock(x.frameHandler_->mutex);
        i.handlerAbsent = !x.frameHandler_->handler;
      }
      i.versionHints = x.versionHints_;
      i.failures = x.failures_;
      i.offlineVisits = x.offlineVisits_;
      i.migrations = x.migrations_;
      i.searchStarted = x.searchStarted_;
      i.queueLabel = x.queue_->label();
      return i;
    });
  }
};

namespace testing {

// The client is declared after the clock and the fakes, so it is destroyed before them. That order
// matters because the factories in its config point back to these members.
class ControllerFixture : public ::testing::Test {
 public:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
  FakeConnections connections;
  FakeBrowser browser;
  FakePathMonitor paths;
  FakeDecoder decoder;
  FakeHost host;
  FakeAwayLinks away;
  std::shared_ptr<ControllerClient> client;

  // Each call builds a new config over the same clock and fakes, so a second client made from it
  // shares their counters and records with the first.
  ControllerClient::Config config() {
    ControllerClient::Config c;
    c.clock = clock;
    // Wall time is fixed and does not follow the manual clock.
    c.wallClock = [] { return Date{800'000'000}; };
    c.makeConnection = connections.factory();
    c.makeBrowser = browser.factory();
    c.makePathMonitor = paths.factory();
    c.makeDecoder = decoder.factory();
    c.makeAwayLink = away.factory();
    return c;
  }
  void SetUp() override {
    host.attach(connections);
    client = ControllerClient::create(config());
  }
  void TearDown() override {
    // A decode still waiting in a held decoder would never return, and dropping the client could
    // then wait on it forever.
    decoder.release();
    client.reset();
  }

  // Lets the queue run what was posted to it so far, and what that posted in turn (a fake's
  // reply to a hello, the client's answer to it).
  static void settle(ControllerClient& c) {
    // The value is discarded; the call is made for its pass through the queue. A chain of posts
    // longer than the four passes may be unfinished on return.
    for (int i = 0; i < 4; ++i) (void)c.migrations();
  }
  void sync() { settle(*client); }
  void advance(double seconds) {
    // Draining first lets pending work set its timers before time moves. The second sync() handles
    // what the advance fired.
    sync();
    clock->advance(seconds);
    sync();
  }
  // Advances in steps so that posted replies are handled between firings.
  void run(double seconds, double step = 0.005) {
    // The small tolerance in the loop absorbs rounding in the summed steps, so run(0.02) takes its
    // four steps of 0.005 without losing the last. step must be positive, or the loop would not
    // end.
    const double end = clock->now() + seconds;
    while (clock->now() + step <= end + 1e-9) advance(step);
    // Covers a remainder shorter than one step: run(0.012) makes two steps of 0.005 and one of
    // about 0.002.
    if (end > clock->now()) advance(end - clock->now());
  }
  std::vector<ConnectionStatus> statuses() {
    // Takes the statuses out of the stream, so a second call returns only those that arrived since
    // the first.
    sync();
    std::vector<ConnectionStatus> out;
    while (auto s = client->status().poll()) out.push_back(std::move(*s));
    return out;
  }
  // Connects to the fake host and runs until the session starts.
  void connectToHost(std::optional<std::string> hostText = std::string("192.168.1.20:5000")) {
    client->connect(host.mac(std::move(hostText)));
    run(0.02);
    // A failed ASSERT leaves only this helper. The calling test goes on unless it checks for the
    // fatal failure itself.
    ASSERT_TRUE(ControllerClientProbe::inSession(*client));
  }
};

}  // namespace testing
}  // namespace qx
