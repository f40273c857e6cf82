// A running session against the fake host, in virtual time: input, motion and resends,
// reports, key frames, heartbeat, clipboard, and what the host sends.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "kit/controller/ControllerClient.hpp"
#include "kit/protocol/VideoFragment.hpp"
#include "testing/controller/ControllerFixture.hpp"

namespace qx::testing {
namespace {

using Probe = ControllerClientProbe;
using namespace std::chrono_literals;

// Each test starts inside a running session, with the host's record and the status list emptied of
// what the connection left there.
class SessionFixture : public ControllerFixture {
 public:
  void SetUp() override {
    ControllerFixture::SetUp();
    connectToHost();
    host.clear();
    // Reading the statuses takes them out, so later checks see only what the test itself causes.
    statuses();
  }
  // Holds the client's queue until the returned latch is counted down.
  std::shared_ptr<std::latch> block() {
    // The latches are shared with the queued job, which may still be using them after this
    // function has returned.
    auto gate = std::make_shared<std::latch>(1);
    auto entered = std::make_shared<std::latch>(1);
    client->queue().async([gate, entered] {
      entered->count_down();
      gate->wait();
    });
    // Returning before the job has begun would let calls of the test run ahead of the block.
    entered->wait();
    return gate;
  }
  std::vector<std::pair<double, DataBody>> dataSent() {
    std::vector<std::pair<double, DataBody>> out;
    for (const auto& h : host.heard()) {
      // Only data that arrived sealed counts, paired with the virtual time at which the host heard
      // it.
      if (h.sealed && h.packet && std::holds_alternative<DataBody>(*h.packet))
        out.emplace_back(h.at, std::get<DataBody>(*h.packet));
    }
    return out;
  }
  void sendFrame(std::uint32_t id, bool keyframe, Bytes payload, std::uint64_t captureNs) {
    // The payload takes the real path of a frame: split into fragments, each sent as its own
    // packet and put together again by the client.
    for (const auto& f : Packetizer::split(id, keyframe, captureNs, payload)) host.send(Packet{f});
  }
  // Polls in real time, because the decode queue runs on a thread that virtual time does not
  // drive. The 3 s limit turns a hang into a failure.
  static bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(SessionFixture, MotionBeforeTheQueueRunsGoesOutOnceThenTwiceMore) {
  const double start = clock->now();
  {
    // While the queue is held, the three updates find one flush already posted, so a single packet
    // carries the last totals.
    auto gate = block();
    client->updateMotion({1, 0, 0, 0});
    client->updateMotion({2, 0, 0, 0});
    client->updateMotion({3, 5, 0, 0});
    gate->count_down();
  }
  sync();
  run(0.2);
  const auto data = dataSent();
  // One flush plus two repeats. With nothing pending after that, the resend loop stops by itself.
  ASSERT_EQ(data.size(), 3u);
  for (const auto& [at, body] : data) EXPECT_EQ(body.motion, (MotionTotals{3, 5, 0, 0}));
  EXPECT_NEAR(data[0].first - start, 0, 1e-9);
  // The resend timer fires every 30 ms, more than the 27 ms required since the last packet, so
  // each tick sends.
  EXPECT_NEAR(data[1].first - start, 0.03, 1e-6);
  EXPECT_NEAR(data[2].first - start, 0.06, 1e-6);
}

TEST_F(SessionFixture, TextIsCutIntoPiecesWithOneMotion) {
  client->updateMotion({7, 7, 0, 0});
  sync();
  // 45 letters are cut into 20, 20 and 5, with consecutive sequence numbers.
  client->sendInput(TextEvent{std::string(45, 'x')});
  client->sendInput(TextEvent{""});
  sync();
  const auto data = dataSent();
  ASSERT_GE(data.size(), 3u);  // motion, the text, the empty text
  const DataBody& text = data[1].second;
  ASSERT_EQ(text.events.size(), 3u);
  EXPECT_EQ(std::get<TextEvent>(text.events[0].event).text.size(), 20u);
  EXPECT_EQ(std::get<TextEvent>(text.events[1].event).text.size(), 20u);
  EXPECT_EQ(std::get<TextEvent>(text.events[2].event).text.size(), 5u);
  EXPECT_EQ(text.events[1].seq, text.events[0].seq + 1);
  EXPECT_EQ(text.events[2].seq, text.events[1].seq + 1);
  // The motion was read once, in sendInput, so the pieces of one text share it.
  for (const auto& e : text.events) EXPECT_EQ(e.motion, (MotionTotals{7, 7, 0, 0}));
  // The empty text made no event, only a data packet.
  EXPECT_EQ(data[2].second.events.size(), 3u);
  EXPECT_EQ(Probe::pending(*client), 3u);
}

TEST_F(SessionFixture, UnacknowledgedEventsGoOutAboutEvery30MsUntilAcknowledged) {
  client->sendInput(KeyEvent{});
  sync();
  run(0.3);
  auto data = dataSent();
  // At about 30 ms each, 0.3 s holds some ten packets; nine is the lower bound.
  ASSERT_GE(data.size(), 9u);
  for (std::size_t i = 1; i < data.size(); ++i) {
    EXPECT_GE(data[i].first - data[i - 1].first, 0.027 - 1e-9);
    EXPECT_EQ(data[i].second.events.size(), 1u);
  }
  const std::uint32_t seq = data.back().second.events[0].seq;
  // Acknowledging the event's sequence number takes it out of the outbox.
  host.send(Packet{DataBody{seq, {}, {}}});
  sync();
  EXPECT_EQ(Probe::pending(*client), 0u);
  host.clear();
  run(0.3);
  EXPECT_LE(dataSent().size(), 1u);  // at most the resend already due; then the loop stops
}

TEST_F(SessionFixture, AHostThatNeverAcknowledgesCannotGrowTheOutbox) {
  // No acknowledgement comes back, so the outbox fills to its limit and each further event is
  // counted as dropped.
  for (int i = 0; i < 5000; ++i) client->sendInput(KeyEvent{});
  sync();
  EXPECT_EQ(Probe::pending(*client), ControllerClient::maxPendingEvents);
  EXPECT_EQ(client->stats().eventsDropped, 5000 - static_cast<std::int64_t>(ControllerClient::maxPendingEvents));
}

TEST_F(SessionFixture, ReportsGoOutAtTicksFiveThenEveryFiftyWithoutVideo) {
  // Tick 100 falls at 2.0 s and is included. No video arrives, so after the first report only
  // multiples of 50 report.
  run(2.05);
  const auto reports = host.controls<ReceiverReport>();
  // Ticks 5, 50, 100: 0.1 s, 1 s and 2 s after the session started.
  ASSERT_EQ(reports.size(), 3u);
  std::vector<double> times;
  for (const auto& h : host.heard()) {
    // A report is a control message inside a packet, so both layers of the variant have to be
    // checked.
    if (h.packet && std::holds_alternative<ControlMessage>(*h.packet) &&
        std::holds_alternative<ReceiverReport>(std::get<ControlMessage>(*h.packet)))
      times.push_back(h.at);
  }
  ASSERT_EQ(times.size(), 3u);
  // From tick 5 to tick 50 there are 45 ticks of 20 ms, which is 0.9 s.
  EXPECT_NEAR(times[1] - times[0], 0.9, 1e-6);
  EXPECT_NEAR(times[2] - times[1], 1.0, 1e-6);
}

TEST_F(SessionFixture, TheQueueingDelayIsReportedRoundedAndClamped) {
  const struct {
    double ms;
    std::uint16_t reported;
  } cases[] = {{2.5, 3}, {70000.4, 65535}, {-4, 0}, {12.4, 12}};
  // The cases cover a half rounded up, the upper clamp, a negative value read as 0, and ordinary
  // rounding down.
  for (const auto& c : cases) {
    host.clear();
    Probe::onQueue(*client, [&c](ControllerClient&) {});
    Probe::onQueue(*client, [ms = c.ms](ControllerClient& x) { ControllerClientProbe::setQueueMs(x, ms); });
    // One second holds 50 ticks and so one multiple of 50, which makes a report certain even
    // though nothing was received.
    run(1.0);
    const auto reports = host.controls<ReceiverReport>();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().queueMs, c.reported) << c.ms;
  }
}

TEST_F(SessionFixture, HeartbeatLosesTheSessionOnlyAfterMoreThanThreeSeconds) {
  // Without pongs, only what the test sends counts as hearing from the host.
  host.answerPings = false;
  // Heard at +0.9: the tick at +4 finds 3.1 s of silence.
  advance(0.88);
  host.send(Packet{MacState{}});
  sync();
  const std::size_t made = connections.count();
  // This stops just short of the tick at +4, so the link is still the old one.
  advance(3.05);
  EXPECT_EQ(connections.count(), made);
  // The tick at +4 now finds 3.1 s of silence, more than the 3 s allowed.
  advance(0.1);
  // Lost: searching, and a new attempt at once.
  EXPECT_EQ(connections.count(), made + 1);
  auto all = statuses();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(std::holds_alternative<status::Searching>(all.front()));
}

TEST_F(SessionFixture, HeartbeatAtTwoPointNineSecondsPingsAndSendsData) {
  host.answerPings = false;
  // The packet below is heard at +1.1, so the tick at +4 finds only 2.9 s of silence and keeps the
  // link.
  advance(1.08);
  host.send(Packet{MacState{}});
  sync();
  host.clear();
  const std::size_t made = connections.count();
  advance(2.95);  // the tick at +4 finds 2.9 s
  EXPECT_EQ(connections.count(), made);
  // The ticks at +2, +3 and +4 each sent a ping, and with it a data packet.
  EXPECT_EQ(host.packets<Ping>().size(), 3u);
  EXPECT_GE(host.packets<DataBody>().size(), 3u);
  advance(1.0);
  // The tick at +5 finds 3.9 s and gives the link up.
  EXPECT_EQ(connections.count(), made + 1);
}

TEST_F(SessionFixture, PongsTuneTheReassemblerAndUpdateTheStatus) {
  statuses();
  host.answerPings = false;
  host.send(Packet{Pong{clock->nowNs() + 1'000'000'000}});  // from the future
  sync();
  // A pong stamped one second ahead is dropped before it can set a round trip.
  EXPECT_FALSE(client->stats().rttMs.has_value());
  const std::uint64_t sent = clock->nowNs();
  advance(0.05);
  host.send(Packet{Pong{sent}});
  sync();
  ASSERT_TRUE(client->stats().rttMs.has_value());
  EXPECT_NEAR(*client->stats().rttMs, 50, 1e-6);
  auto all = statuses();
  // Only the valid pong emits a status.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NEAR(std::get<status::Connected>(all[0]).rttMs, 50, 1e-6);
  const auto r = Probe::reassembler(*client);
  // 1.2 × 0.05 + 0.01 = 0.07 s for the retry, and four times that, 0.28 s, for the patience.
  EXPECT_NEAR(r.first, 0.07, 1e-9);
  EXPECT_NEAR(r.second, 0.28, 1e-9);
}

TEST_F(SessionFixture, ByesFromTheHost) {
  // The secret must arrive before the bye, so that the reconnect that follows can present it.
  host.send(Packet{ControlMessage{qx::Resume{Bytes(32, 9)}}});
  host.send(Packet{ByeReason::goingAway});
  sync();
  auto all = statuses();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<status::Searching>(all[0]));
  EXPECT_TRUE(std::holds_alternative<status::Connecting>(all[1]));
  EXPECT_TRUE(Probe::inSession(*client));  // reconnected at once
  // The host saw the secret in the new connection, so it survived the loss of the old link.
  EXPECT_EQ(host.resumeSeen(), Bytes(32, 9));

  const std::size_t made = connections.count();
  // This reason ends the session for good: the target and the secret are dropped and no retry is
  // armed.
  host.send(Packet{ByeReason::ended});
  sync();
  all = statuses();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(std::holds_alternative<status::EndedByHost>(all.back()));
  EXPECT_FALSE(Probe::resume(*client).has_value());
  // Long enough for a pending retry to show itself as another connection.
  advance(30);
  EXPECT_EQ(connections.count(), made);
}

TEST_F(SessionFixture, HostStateAndDisplaysArePublishedOnChange) {
  Displays d{1, {DisplayInfo{1, "Main", 640, 360}}, Quality::balanced, false};
  host.send(Packet{ControlMessage{d}});
  sync();
  EXPECT_TRUE(client->hostInfo().poll().has_value());
  host.send(Packet{ControlMessage{d}});
  sync();
  // The same displays again are not published.
  EXPECT_FALSE(client->hostInfo().poll().has_value());
  // One changed field is enough to make the info count as new.
  d.sharpText = true;
  host.send(Packet{ControlMessage{d}});
  sync();
  auto info = client->hostInfo().poll();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->sharpText);
  host.send(Packet{MacState{std::uint8_t{2}}});
  host.send(Packet{MacState{std::uint8_t{2}}});
  sync();
  EXPECT_TRUE(client->macState().poll().has_value());
  // Two equal states sent in a row give a single publication.
  EXPECT_FALSE(client->macState().poll().has_value());
}

TEST_F(SessionFixture, ClipboardBothWays) {
  // In: a repeated piece of a finished clip is acknowledged again and published once.
  const ClipPiece piece{77, 0, 1, Bytes{'h', 'i'}};
  host.send(Packet{ControlMessage{piece}});
  host.send(Packet{ControlMessage{piece}});
  sync();
  EXPECT_EQ(client->clipboardText().poll(), std::optional<std::string>("hi"));
  EXPECT_FALSE(client->clipboardText().poll().has_value());
  // Both copies are acknowledged, since the first acknowledgement might have been lost on the way.
  EXPECT_EQ(host.controls<ClipAck>().size(), 2u);

  // Out: all pieces at once, then at most four resends at least 0.3 s apart.
  host.clear();
  client->sendClipboard(std::string(2500, 'c'));
  sync();
  EXPECT_EQ(host.controls<ClipPiece>().size(), 3u);
  run(3);
  const auto pieces = host.controls<ClipPiece>();
  // Three pieces sent once and resent four times: 3 + 4 × 3 = 15.
  EXPECT_EQ(pieces.size(), 15u);
  // Without a session, nothing.
  client->disconnect();
  // The disconnect must have run before the record is cleared, or its own packets would show up in
  // the check below.
  sync();
  host.clear();
  client->sendClipboard("x");
  client->selectDisplay(2);
  client->requestClipboard();
  sync();
  EXPECT_TRUE(host.heard().empty());
}

TEST_F(SessionFixture, TextAndClipboardThatAreNotUtf8GoOutWithReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape. 0xFF occurs nowhere in UTF-8, and the final 0xC3 lacks its second byte, so each
  // becomes one U+FFFD.
  const std::string bad = "a\xff" "b\xc3";
  const std::string sent = "a\uFFFD" "b\uFFFD";
  client->sendInput(TextEvent{bad});
  client->sendClipboard(bad);
  sync();
  std::vector<std::string> texts;
  for (const auto& [at, body] : dataSent()) {
    for (const auto& e : body.events) {
      if (const auto* t = std::get_if<TextEvent>(&e.event)) texts.push_back(t->text);
    }
  }
  ASSERT_FALSE(texts.empty());
  // Resends may repeat the event, so the last text heard is compared.
  EXPECT_EQ(texts.back(), sent);
  const auto pieces = host.controls<ClipPiece>();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(std::string(pieces[0].bytes.begin(), pieces[0].bytes.end()), sent);
}

TEST_F(SessionFixture, KeyFrameRequestsAreSpacedAQuarterSecondApart) {
  // Refused frames ask for a key frame, at most one each 0.25 s.
  for (std::uint32_t i = 1; i <= 20; ++i) {
    // The decoder fake refuses these frames, and each refusal asks for a key frame.
    sendFrame(i, true, Bytes{0xEE, 1, 2}, clock->nowNs());
    sync();
    ASSERT_TRUE(waitUntil([&] { return decoder.decodes() >= static_cast<int>(i); }));
    // The decode has happened, but its outcome is posted back to the client; this lets it be
    // handled before the clock moves.
    sync();
    advance(0.05);
  }
  const auto requests = host.controls<KeyframeRequest>();
  // Twenty frames 0.05 s apart span about one second, which leaves room for about four requests at
  // 0.25 s spacing.
  EXPECT_GE(requests.size(), 3u);
  EXPECT_LE(requests.size(), 5u);
  EXPECT_EQ(client->stats().keyframeRequests, static_cast<std::int64_t>(requests.size()));
}

TEST_F(SessionFixture, InputLeavesWhileTheDecoderIsStuckAndABacklogIsDropped) {
  decoder.hold();
  sendFrame(1, true, Bytes{1}, clock->nowNs());
  sync();
  // Frame 1 must have left the waiting count before the others are sent, or the backlog would be
  // reached one frame early.
  ASSERT_TRUE(decoder.waitBegun(1, 2s));
  // Frames 2 to 9 fill the eight places; frame 10 finds them full and, not being a key frame, is
  // skipped as well.
  for (std::uint32_t i = 2; i <= 10; ++i) sendFrame(i, false, Bytes{2}, clock->nowNs());
  sync();
  // The tenth frame found eight waiting: the backlog goes and a key frame is asked for.
  EXPECT_EQ(host.controls<KeyframeRequest>().size(), 1u);
  client->sendInput(KeyEvent{});
  sync();
  EXPECT_FALSE(host.packets<DataBody>().empty());
  sendFrame(11, false, Bytes{3}, clock->nowNs());  // skipped: not a key frame
  // A key frame ends the skipping. The backlog still stands, so everything numbered before it
  // stays dropped, while the key frame itself is queued.
  sendFrame(12, true, Bytes{4}, clock->nowNs());
  sync();
  decoder.release();
  ASSERT_TRUE(waitUntil([&] { return decoder.decodes() >= 2; }));
  // Eight from the backlog (2 to 9), then 10 and 11, make ten. Only 1 and 12 reach the decoder.
  ASSERT_TRUE(waitUntil([&] { return client->stats().framesSkipped == 10; }));
  sync();
  EXPECT_EQ(decoder.decodes(), 2);
  EXPECT_EQ(client->stats().framesDecoded, 2);
  EXPECT_EQ(client->stats().decodeMs.size(), 2u);
}

TEST_F(SessionFixture, OnlyNonKeyFramesMoveTheDelayEstimate) {
  const std::uint64_t now = clock->nowNs();
  // Its 50 ms would have become the minimum if key frames counted.
  sendFrame(1, true, Bytes{1}, now - 50'000'000);
  sync();
  EXPECT_EQ(client->stats().queueMs, 0);
  sendFrame(2, false, Bytes{1}, now - 10'000'000);  // the minimum: 10 ms
  sync();
  EXPECT_EQ(client->stats().queueMs, 0);
  sendFrame(3, false, Bytes{1}, now - 20'000'000);  // 10 ms above it
  sync();
  // 0.8 × 0 + 0.2 × (20 − 10) = 2 ms.
  EXPECT_NEAR(client->stats().queueMs, 2.0, 1e-6);
  // Ten seconds on, the minimum is replaced by the next frame's delay.
  advance(10.5);
  const std::uint64_t later = clock->nowNs();
  sendFrame(4, false, Bytes{1}, later - 30'000'000);
  sync();
  // Against the old minimum it would have been 0.8 × 2 + 0.2 × 20 = 5.6.
  EXPECT_NEAR(client->stats().queueMs, 1.6, 1e-6);
}

}  // namespace
}  // namespace qx::testing
