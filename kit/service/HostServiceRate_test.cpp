// The bit-rate choice and what follows from it (the encoder's rate and size, the frame gate, the
// pace budget), and the pacing queue's overflow, on fake frames and encoders and the fake clock.
#include <gtest/gtest.h>

#include "kit/protocol/VideoFragment.hpp"
#include "kit/protocol/Wire.hpp"
#include "testing/service/ServiceFixture.hpp"

namespace qx::testing {
namespace {

class Streaming : public ServiceFixture {
 public:
  std::optional<Link> link;

  // The service with the fake screen and one connected, receiving device on socket 0.
  void begin(HostService::Config c) {
    startService(std::move(c));
    service->setSource(screen);
    (void)service->port();
    link = connectDevice(phone);
    ASSERT_TRUE(link);
    ASSERT_TRUE(waitFor([&] { return screen->running(); }, 2s));
  }

  // Video fragments that arrive within the wait, in order.
  std::vector<VideoFragment> fragments(Link& l, std::chrono::milliseconds wait, std::size_t socket = 0) {
    std::vector<VideoFragment> out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = controller->receive(l, 20ms, socket);
      if (!got || !got->packet) continue;
      if (const auto* f = std::get_if<VideoFragment>(&*got->packet)) out.push_back(*f);
    }
    return out;
  }
  std::vector<VideoFragment> fragments(std::chrono::milliseconds wait) { return fragments(*link, wait); }

  // The stream encoders made so far (sharp stills use encoders of their own, always 4:4:4).
  std::vector<FakeEncoders::Made> streamEncoders() const {
    std::vector<FakeEncoders::Made> out;
    for (const auto& m : encoders->made()) {
      if (!m.chroma444) out.push_back(m);
    }
    return out;
  }

  // Pushes a frame and waits until the queue has looked at it (and started its encode, if any).
  std::size_t pushAndCountEncodes(std::uint64_t ns) {
    EXPECT_TRUE(screen->push(ns));
    (void)service->port();
    return encoders->calls().size();
  }

  // Sends a report and waits until the service's target is the expected one.
  bool report(const ReceiverReport& r, std::int64_t expectedTarget) {
    if (!controller->send(*link, Packet{ControlMessage{r}})) return false;
    return waitFor([&] { return service->stats().targetBitrate == expectedTarget; }, 2s);
  }
};

// One rung per configured rate: the target starts there, and everything the target steers
// follows it from the first frame.
struct RungCase {
  int bitrate;
  int ladderFps;
  int width;
  int height;
  std::size_t budget;
  int startsAt = 0;  // the configured rate bounded to 300,000 ... 40,000,000; 0: the configured rate
};

class Rungs : public Streaming, public ::testing::WithParamInterface<RungCase> {};

TEST_P(Rungs, TheTargetSetsTheEncoderTheFrameGateAndThePaceBudget) {
  const RungCase& p = GetParam();
  auto c = config();
  c.bitrate = p.bitrate;
  c.fps = 60;
  begin(std::move(c));
  const int target = p.startsAt != 0 ? p.startsAt : p.bitrate;
  EXPECT_EQ(service->stats().targetBitrate, target);

  encoders->payloadBytes = 30 * Packetizer::maxPayload;  // 30 fragments
  ASSERT_EQ(pushAndCountEncodes(1'000'000'000), 1u);
  ASSERT_TRUE(encoders->waitCompleted(1, 2s));
  const auto made = streamEncoders();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].bitrate, target);
  EXPECT_EQ(made[0].fps, 60) << "the encoder gets the configured rate, not the ladder's";
  EXPECT_EQ(made[0].width, p.width);
  EXPECT_EQ(made[0].height, p.height);
  // Only the first tick runs without the clock.
  EXPECT_EQ(fragments(300ms).size(), p.budget);

  // 20 ms after the first frame: inside 90 % of 1/30 s, outside 90 % of 1/60 s.
  const std::size_t second = pushAndCountEncodes(1'020'000'000);
  EXPECT_EQ(second, p.ladderFps == 60 ? 2u : 1u);
  // 35 ms after the last encode is enough for either.
  const std::uint64_t last = encoders->calls().back().captureNs;
  EXPECT_EQ(pushAndCountEncodes(last + 35'000'000), second + 1);
}

INSTANTIATE_TEST_SUITE_P(Service, Rungs,
                         ::testing::Values(RungCase{60'000'000, 60, 640, 360, 13, 40'000'000},
                                           RungCase{40'000'000, 60, 640, 360, 13},
                                           // 7.0000001 datagrams a tick, and 6.9999998 cut down
                                           RungCase{21'466'667, 60, 640, 360, 7},
                                           RungCase{21'466'666, 60, 640, 360, 6},
                                           RungCase{12'000'000, 60, 640, 360, 6},
                                           RungCase{2'000'000, 60, 640, 360, 6},
                                           RungCase{1'999'999, 30, 640, 360, 6},
                                           RungCase{1'000'000, 30, 640, 360, 6},
                                           RungCase{999'999, 30, 320, 180, 6},
                                           RungCase{100'000, 30, 320, 180, 6, 300'000}),
                         [](const ::testing::TestParamInfo<RungCase>& info) {
                           return "At" + std::to_string(info.param.bitrate);
                         });

// Reports that show loss cut the target, clean ones raise it again; the running encoder, the
// pace budget, the frame gate and the picture size follow every change.
TEST_F(Streaming, ReceiverReportsRetargetTheStream) {
  auto c = config();
  c.bitrate = 40'000'000;
  c.fps = 60;
  begin(std::move(c));
  encoders->payloadBytes = 30 * Packetizer::maxPayload;
  ASSERT_TRUE(screen->push(1'000'000'000));
  ASSERT_TRUE(encoders->waitCompleted(1, 2s));
  auto first = fragments(300ms);
  ASSERT_EQ(first.size(), 13u);
  const std::uint32_t frame = first.front().frameID;
  advance(0.003);
  ASSERT_EQ(fragments(300ms).size(), 17u);
  // The idle step re-sends the quiet screen; let it come back empty so that only resends are
  // counted below.
  encoders->drop = true;

  // The whole frame resent: the first tick carries the budget, the rest follow on the clock.
  const auto budgetNow = [&]() -> std::size_t {
    controller->send(*link, Packet{ControlMessage{Nack{frame, {}}}});
    const std::size_t firstTick = fragments(300ms).size();
    advance(0.005);
    EXPECT_EQ(firstTick + fragments(300ms).size(), 30u);
    return firstTick;
  };
  EXPECT_EQ(budgetNow(), 13u);

  std::uint32_t received = 0;
  std::uint32_t missing = 0;
  ASSERT_TRUE(report({received, missing, 0}, 40'000'000)) << "the first report only sets the baseline";
  // Half the datagrams lost: each report at least 0.3 s after the last cut takes the target to 0.6 of it.
  const struct {
    std::int64_t target;
    std::size_t budget;  // 0: not measured
  } cuts[] = {{24'000'000, 7}, {14'400'000, 6}, {8'640'000, 0}, {5'184'000, 0},
              {3'110'400, 0},  {1'866'240, 0},  {1'119'744, 0}, {671'846, 0}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.target);
    advance(0.35);
    received += 10;
    missing += 10;
    ASSERT_TRUE(report({received, missing, 0}, cut.target));
    ASSERT_FALSE(encoders->bitrates().empty());
    EXPECT_EQ(encoders->bitrates().back(), cut.target) << "the running encoder takes the new rate";
    if (cut.budget != 0) {
      EXPECT_EQ(budgetNow(), cut.budget);
    }
  }
  EXPECT_EQ(streamEncoders().size(), 1u) << "a new rate alone makes no new encoder";

  // Below 1 Mb/s the picture is halved: the next frame makes a new, smaller encoder and is a
  // keyframe; below 2 Mb/s frames closer than 30 ms are skipped.
  encoders->drop = false;
  const std::size_t before = encoders->calls().size();
  ASSERT_EQ(pushAndCountEncodes(2'000'000'000), before + 1);
  auto made = streamEncoders();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].width, 320);
  EXPECT_EQ(made[1].height, 180);
  EXPECT_EQ(made[1].bitrate, 671'846);
  EXPECT_EQ(made[1].fps, 60);
  EXPECT_TRUE(encoders->calls().back().forceKeyframe);
  EXPECT_EQ(encoders->calls().back().width, 320);
  const std::size_t encodes = encoders->calls().size();
  EXPECT_EQ(pushAndCountEncodes(2'020'000'000), encodes);
  EXPECT_EQ(pushAndCountEncodes(2'035'000'000), encodes + 1);

  // A clean path a second after the last cut raises the target by 5 % and 50,000 per report.
  advance(1.05);
  received += 100;
  ASSERT_TRUE(report({received, missing, 0}, 755'438));
  for (const std::int64_t target : {843'209, 935'369, 1'032'137}) {
    received += 100;
    ASSERT_TRUE(report({received, missing, 0}, target)) << target;
  }
  EXPECT_EQ(encoders->bitrates().back(), 1'032'137);
  ASSERT_TRUE(encoders->waitCompleted(encoders->calls().size(), 2s));
  (void)service->port();
  (void)pushAndCountEncodes(3'000'000'000);
  made = streamEncoders();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[2].width, 640);
  EXPECT_EQ(made[2].height, 360);
  EXPECT_EQ(made[2].bitrate, 1'032'137);
}

// At 6,000 queued datagrams the backlog is abandoned before the next is added, and every
// session waits for a keyframe: frames already encoded as deltas are not sent.
TEST_F(Streaming, The6001stQueuedDatagramEmptiesTheQueueFirst) {
  begin(config());  // 12 Mb/s: 6 datagrams a tick
  const auto tabletSocket = controller->openSocket();
  auto tabletLink = connectDevice(tablet, {}, tabletSocket);
  ASSERT_TRUE(tabletLink);
  encoders->payloadBytes = 500;  // one fragment a frame
  ASSERT_TRUE(screen->push(1'000'000'000));
  ASSERT_TRUE(encoders->waitCompleted(1, 2s));
  auto key = fragments(300ms);
  ASSERT_EQ(key.size(), 1u);
  ASSERT_TRUE(key[0].keyframe);
  ASSERT_EQ(fragments(*tabletLink, 300ms, tabletSocket).size(), 1u);
  const std::uint32_t frame = key[0].frameID;

  // A delta frame is being encoded while the queue fills.
  encoders->hold();
  ASSERT_TRUE(screen->push(1'020'000'000));
  (void)service->port();
  ASSERT_EQ(encoders->calls().size(), 2u);
  ASSERT_FALSE(encoders->calls()[1].forceKeyframe);

  // Resends fill the queue: the first nack's first tick takes 6, the rest stay queued.
  const std::vector<std::uint16_t> full(Wire::maxNackIndices, 0);
  controller->send(*link, Packet{ControlMessage{Nack{frame, full}}});
  ASSERT_EQ(fragments(300ms).size(), 6u);
  std::size_t queued = Wire::maxNackIndices - 6;
  std::int64_t nacks = 1;
  while (queued < HostService::paceQueueLimit) {
    const std::size_t n = std::min(Wire::maxNackIndices, HostService::paceQueueLimit - queued);
    controller->send(*link, Packet{ControlMessage{Nack{frame, std::vector<std::uint16_t>(n, 0)}}});
    queued += n;
    nacks++;
  }
  ASSERT_TRUE(waitFor([&] { return service->stats().nacks == nacks; }, 3s))
      << "6,000 queued datagrams are kept: sessions still take nacks";
  // The 6,001st.
  controller->send(*link, Packet{ControlMessage{Nack{frame, {0}}}});
  ASSERT_TRUE(waitFor([&] { return service->stats().nacks == nacks + 1; }, 3s));
  advance(0.001);
  EXPECT_EQ(fragments(300ms).size(), 1u) << "the new datagram is the only entry";
  advance(0.01);
  EXPECT_TRUE(fragments(200ms).empty());

  // Every session now waits for a keyframe: nacks are ignored and the delta is not sent.
  controller->send(*link, Packet{ControlMessage{Nack{frame, {}}}});
  controller->send(*link, Packet{Ping{7}});
  ASSERT_TRUE(controller->waitFor<Pong>(*link, 2s));
  EXPECT_EQ(service->stats().nacks, nacks + 1);
  const std::int64_t framesSent = service->stats().framesSent;
  encoders->release();
  ASSERT_TRUE(encoders->waitCompleted(2, 2s));
  (void)service->port();
  EXPECT_TRUE(fragments(200ms).empty());
  EXPECT_TRUE(fragments(*tabletLink, 100ms, tabletSocket).empty());
  EXPECT_EQ(service->stats().framesSent, framesSent);

  // The next frame is encoded as a keyframe and reaches both.
  ASSERT_TRUE(screen->push(1'040'000'000));
  ASSERT_TRUE(encoders->waitCompleted(3, 2s));
  EXPECT_TRUE(encoders->calls()[2].forceKeyframe);
  auto phoneKey = fragments(300ms);
  auto tabletKey = fragments(*tabletLink, 300ms, tabletSocket);
  ASSERT_EQ(phoneKey.size(), 1u);
  ASSERT_EQ(tabletKey.size(), 1u);
  EXPECT_TRUE(phoneKey[0].keyframe);
  EXPECT_TRUE(tabletKey[0].keyframe);
  EXPECT_EQ(phoneKey[0].frameID, frame + 2);
}

}  // namespace
}  // namespace qx::testing
