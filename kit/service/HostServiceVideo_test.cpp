// The video pipeline on fake frames and encoders, the upkeep timer on the fake clock, and the
// service's threads.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/service/ServiceFixture.hpp"

namespace qx::testing {
namespace {

class Video : public ServiceFixture {
 public:
  std::optional<Link> link;
  void SetUp() override {
    startService();
    service->setSource(screen);
    (void)service->port();
    link = connectDevice(phone);
    ASSERT_TRUE(link);
    ASSERT_TRUE(waitFor([&] { return screen->running(); }, 2s));
  }
  // Video fragments that arrive within the wait, in order.
  std::vector<VideoFragment> fragments(std::chrono::milliseconds wait) {
    std::vector<VideoFragment> out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = controller->receive(*link, 20ms);
      if (!got || !got->packet) continue;
      if (const auto* f = std::get_if<VideoFragment>(&*got->packet)) out.push_back(*f);
    }
    return out;
  }
};

TEST_F(Video, FramesCloserThanTheIntervalAreSkipped) {
  ASSERT_TRUE(screen->push(1'000'000'000));
  ASSERT_TRUE(screen->push(1'005'000'000));  // 5 ms later: inside 90 % of 1/60 s
  ASSERT_TRUE(screen->push(1'020'000'000));
  (void)service->port();
  ASSERT_TRUE(encoders->waitCompleted(2, 2s));
  const auto calls = encoders->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].captureNs, 1'000'000'000u);
  EXPECT_TRUE(calls[0].forceKeyframe) << "a new session waits for a keyframe";
  EXPECT_EQ(calls[1].captureNs, 1'020'000'000u);
}

TEST_F(Video, PacingSendsTheBudgetPerTick) {
  encoders->payloadBytes = 30 * 1100;  // 30 fragments
  ASSERT_TRUE(screen->push(1'000'000'000));
  ASSERT_TRUE(encoders->waitCompleted(1, 2s));
  // 12 Mb/s gives 6 datagrams a tick; the first tick runs at once, the rest wait for the clock.
  EXPECT_EQ(fragments(300ms).size(), 6u);
  advance(0.001);
  EXPECT_EQ(fragments(300ms).size(), 6u);
  advance(0.003);
  const auto rest = fragments(300ms);
  ASSERT_EQ(rest.size(), 18u);
  EXPECT_EQ(rest.back().index, 29);
  EXPECT_EQ(service->stats().framesSent, 1);
  EXPECT_EQ(service->stats().keyframes, 1);
}

TEST_F(Video, NacksResendFromTheHistory) {
  encoders->payloadBytes = 3 * 1100;
  ASSERT_TRUE(screen->push(1'000'000'000));
  ASSERT_TRUE(encoders->waitCompleted(1, 2s));
  auto sent = fragments(300ms);
  ASSERT_EQ(sent.size(), 3u);
  const std::uint32_t frame = sent.front().frameID;
  const struct {
    std::vector<std::uint16_t> missing;
    std::vector<std::uint16_t> want;
  } cases[] = {{{}, {0, 1, 2}}, {{0, 0, 99}, {0, 0}}, {{2}, {2}}};
  std::int64_t resent = 0;
  for (const auto& c : cases) {
    controller->send(*link, Packet{ControlMessage{Nack{frame, c.missing}}});
    std::vector<std::uint16_t> got;
    for (const auto& f : fragments(300ms)) got.push_back(f.index);
    EXPECT_EQ(got, c.want);
    resent += static_cast<std::int64_t>(c.want.size());
  }
  controller->send(*link, Packet{ControlMessage{Nack{frame + 1000, {}}}});
  EXPECT_TRUE(fragments(200ms).empty()) << "a frame no longer kept is not resent";
  const auto stats = service->stats();
  EXPECT_EQ(stats.nacks, 3);
  EXPECT_EQ(stats.resent, resent);
}

TEST_F(Video, AKeyframeRequestReencodesTheLastFrame) {
  ASSERT_TRUE(screen->push(1'000'000'000));
  ASSERT_TRUE(encoders->waitCompleted(1, 2s));
  ASSERT_TRUE(screen->push(1'020'000'000));
  ASSERT_TRUE(encoders->waitCompleted(2, 2s));
  EXPECT_FALSE(encoders->calls()[1].forceKeyframe);
  (void)service->port();
  controller->send(*link, Packet{ControlMessage{KeyframeRequest{}}});
  ASSERT_TRUE(waitFor([&] { return encoders->calls().size() == 3; }, 2s));
  const auto third = encoders->calls()[2];
  EXPECT_TRUE(third.forceKeyframe);
  EXPECT_EQ(third.captureNs, 1'020'000'000u);
}

TEST_F(Video, AQuietScreenIsSentAgainAsAForcedKeyframe) {
  ASSERT_TRUE(screen->push(1'000'000'000));
  ASSERT_TRUE(encoders->waitCompleted(1, 2s));
  (void)service->port();
  // Keep the session alive, then let 0.3 s pass without a frame.
  controller->send(*link, Packet{Ping{1}});
  (void)service->port();
  advance(0.35);
  ASSERT_TRUE(waitFor([&] { return encoders->calls().size() >= 2; }, 2s));
  const auto calls = encoders->calls();
  // The sharp still needs 6 Mb/s of target and balanced quality: at 12 Mb/s it is tried first.
  EXPECT_TRUE(calls[1].forceKeyframe);
  EXPECT_TRUE(calls[1].chroma444);
}

TEST_F(ServiceFixture, SilenceReleasesAfterMoreThan3SecondsAndDropsAfterMoreThan10) {
  startService();
  auto link = connectDevice(phone);
  ASSERT_TRUE(link);
  sink->clear();
  advance(3.0);
  (void)service->port();
  EXPECT_EQ(sink->count(), 0u) << "exactly 3 s of silence releases nothing";
  advance(0.5);
  ASSERT_TRUE(sink->waitForCount(1, 2s));
  EXPECT_EQ(sink->calls(), std::vector<RecordingSink::Call>{RecordingSink::ReleaseAll{}});
  advance(6.5);  // 10 s of silence: still there
  controller->send(*link, Packet{Ping{1}});
  EXPECT_TRUE(controller->waitFor<Pong>(*link, 2s));
  sink->clear();
  advance(10.5);
  (void)service->port();
  controller->send(*link, Packet{Ping{2}});
  EXPECT_FALSE(controller->waitFor<Pong>(*link, 300ms)) << "dropped after more than 10 s";
  EXPECT_FALSE(controller->waitFor<ByeReason>(*link, 100ms)) << "without a bye";
  // Released after 3 s of the second silence, and again when the session was dropped.
  EXPECT_EQ(sink->calls(), std::vector<RecordingSink::Call>(2, RecordingSink::ReleaseAll{}));
}

// Threads of this process with the given name.
int threadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) count += 1;
  }
  return count;
}

// Frames and encoder completions keep arriving from other threads while the service goes, so
// work in flight on the queue often holds the service when the last outside reference goes.
TEST_F(ServiceFixture, DestructionWhileFramesAndCompletionsArriveJoinsTheQueue) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    encoders = std::make_unique<FakeEncoders>();
    screen = std::make_shared<FakeScreenSource>();
    startService();
    service->setSource(screen);
    (void)service->port();
    auto link = connectDevice(phone);
    ASSERT_TRUE(link);
    ASSERT_TRUE(waitFor([&] { return screen->running(); }, 2s));
    ASSERT_EQ(threadsNamed("qx.host"), 1);
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
      std::uint64_t ns = 1'000'000'000;
      while (!stop) {
        screen->push(ns);
        ns += 20'000'000;
        std::this_thread::sleep_for(1ms);
      }
    });
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
      readers.emplace_back([&] {
        for (int k = 0; k < 50; ++k) {
          (void)service->stats();
          (void)service->port();
        }
      });
    }
    for (auto& r : readers) r.join();
    ASSERT_TRUE(encoders->waitCompleted(1, 10s));
    (void)service->port();
    service.reset();
    // Gone by the time the reference is dropped: the source is let go and the queue joined.
    EXPECT_FALSE(screen->push(1));
    EXPECT_EQ(threadsNamed("qx.host"), 0);
    stop = true;
    pusher.join();
    controller.reset();
  }
}

// Commands from one thread run in the order they were queued, whatever other threads do.
TEST_F(ServiceFixture, CommandsKeepTheirOrderPerThread) {
  startService();
  constexpr int threads = 4;
  constexpr int steps = 200;
  std::vector<std::thread> workers;
  std::vector<std::uint8_t> lastSeen(threads, 0);
  std::atomic<bool> ordered{true};
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < steps; ++i) {
        Bytes mine(16, 0);
        mine[0] = static_cast<std::uint8_t>(t);
        mine[1] = static_cast<std::uint8_t>(i);
        service->setHostID(mine);
        // A read waits for this thread's earlier commands: the value is this thread's newest
        // or one queued later by another thread.
        const auto id = service->hostID();
        if (!id || id->size() != 16) {
          ordered = false;
        } else if ((*id)[0] == t && (*id)[1] != i) {
          ordered = false;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_TRUE(ordered);
}

}  // namespace
}  // namespace qx::testing
