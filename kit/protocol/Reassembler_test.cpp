#include "kit/protocol/Reassembler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace qx {
namespace {

using Ids = std::vector<std::uint32_t>;
using Nack = Reassembler::Nack;

Bytes payloadOf(std::uint32_t frame, std::uint16_t index) {
  return {static_cast<std::uint8_t>(frame), static_cast<std::uint8_t>(frame >> 24), static_cast<std::uint8_t>(index),
          0xA5};
}

VideoFragment fragment(std::uint32_t frame, std::uint16_t index, std::uint16_t count, bool key = false) {
  return {frame, index, count, key, std::uint64_t{frame} * 1000 + 7, payloadOf(frame, index)};
}

Ids ids(const std::vector<AssembledFrame>& frames) {
  Ids out;
  for (const auto& f : frames) out.push_back(f.frameID);
  return out;
}

// Times in these tests are multiples of 1/8 s, with patience and retry interval set to exact
// binary fractions, so the strict and non-strict comparisons are tested without rounding noise.
class ReassemblerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.setPatience(0.5);
    r.setRetryAfter(0.25);
  }

  Ids feed(std::uint32_t frame, std::uint16_t index, std::uint16_t count, bool key, double now) {
    return ids(r.receive(fragment(frame, index, count, key), now));
  }
  // Every fragment of a frame in index order; the frames handed out on the way.
  Ids complete(std::uint32_t frame, std::uint16_t count, bool key, double now) {
    Ids out;
    for (std::uint16_t i = 0; i < count; ++i) {
      Ids got = feed(frame, i, count, key, now);
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  }

  Reassembler r;
};

TEST(ReassemblerDefaults, StartIdle) {
  Reassembler r;
  EXPECT_EQ(r.patience(), 0.08);
  EXPECT_EQ(r.retryAfter(), 0.02);
  EXPECT_FALSE(r.needsKeyframe());
  EXPECT_FALSE(r.assemblingKeyframe());
  EXPECT_EQ(r.framesDropped(), 0);
  EXPECT_EQ(r.received(), 0u);
  EXPECT_EQ(r.missing(), 0u);
  EXPECT_EQ(r.framesInHand(), 0);
  EXPECT_TRUE(r.nacks(0).empty());
}

TEST_F(ReassemblerTest, JoinsAFrameInIndexOrderWhateverTheArrivalOrder) {
  const std::uint16_t count = 5;
  const std::uint16_t order[] = {4, 2, 0, 3};
  for (std::uint16_t i : order) EXPECT_TRUE(feed(10, i, count, true, 0).empty());
  EXPECT_TRUE(r.assemblingKeyframe());
  EXPECT_EQ(r.framesInHand(), 1);

  const auto out = r.receive(fragment(10, 1, count, true), 0);
  ASSERT_EQ(out.size(), 1u);
  Bytes expected;
  for (std::uint16_t i = 0; i < count; ++i) {
    const Bytes p = payloadOf(10, i);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  EXPECT_EQ(out[0], (AssembledFrame{10, true, 10 * 1000 + 7, expected}));
  EXPECT_EQ(r.received(), 5u);
  EXPECT_EQ(r.framesInHand(), 0);
  EXPECT_FALSE(r.assemblingKeyframe());

  // The next frame follows at once, in order, when it completes.
  EXPECT_EQ(complete(11, 3, false, 0), Ids{11});
  EXPECT_EQ(r.framesDropped(), 0);
}

TEST_F(ReassemblerTest, DuplicateReplacesThePayloadWithoutCounting) {
  feed(1, 0, 2, true, 0);
  VideoFragment again = fragment(1, 0, 2, true);
  again.payload = {0xEE};
  EXPECT_TRUE(r.receive(again, 0).empty());
  EXPECT_EQ(r.received(), 1u);

  const auto out = r.receive(fragment(1, 1, 2, true), 0);
  ASSERT_EQ(out.size(), 1u);
  Bytes expected{0xEE};
  const Bytes second = payloadOf(1, 1);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(out[0].data, expected);
  EXPECT_EQ(r.received(), 2u);
}

TEST_F(ReassemblerTest, MalformedAndStaleFragmentsChangeNothing) {
  EXPECT_EQ(complete(5, 1, true, 0), Ids{5});
  feed(7, 0, 3, false, 0);
  EXPECT_EQ(complete(8, 1, false, 0), Ids{});  // held behind the missing 6
  const std::uint32_t received = r.received();
  const std::uint32_t missing = r.missing();
  const auto inHand = r.framesInHand();

  struct Case {
    const char* what;
    VideoFragment f;
  };
  const Case cases[] = {
      {"count 0", {9, 0, 0, true, 0, {1}}},
      {"index equal to count", {9, 3, 3, true, 0, {1}}},
      {"older than next", fragment(4, 0, 1, true)},
      {"already handed out", fragment(5, 0, 1, true)},
      {"already held", fragment(8, 0, 1, false)},
      {"count disagrees", fragment(7, 1, 4, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(r.receive(c.f, 0).empty());
    EXPECT_EQ(r.received(), received);
    EXPECT_EQ(r.missing(), missing);
    EXPECT_EQ(r.framesInHand(), inHand);
    EXPECT_EQ(r.framesDropped(), 0);
  }
  // The refused fragments left 6 and 7 open: completing them releases 6, 7 and 8.
  EXPECT_EQ(complete(6, 1, false, 0), Ids{6});
  EXPECT_EQ(feed(7, 1, 3, false, 0), Ids{});
  EXPECT_EQ(feed(7, 2, 3, false, 0), (Ids{7, 8}));
}

TEST_F(ReassemblerTest, StartsOnlyFromAKeyframe) {
  // A complete frame that is not a keyframe, with no keyframe under way, is dropped.
  EXPECT_EQ(complete(1, 2, false, 0), Ids{});
  EXPECT_EQ(r.framesDropped(), 1);
  EXPECT_TRUE(r.needsKeyframe());
  EXPECT_EQ(r.framesInHand(), 0);

  // With keyframe 5 under way: 3 (older) is dropped, 7 (newer) waits.
  feed(5, 0, 2, true, 0);
  EXPECT_TRUE(r.assemblingKeyframe());
  EXPECT_EQ(complete(3, 1, false, 0), Ids{});
  EXPECT_EQ(complete(7, 1, false, 0), Ids{});
  EXPECT_EQ(r.framesDropped(), 2);
  EXPECT_EQ(r.framesInHand(), 2);
  EXPECT_TRUE(r.needsKeyframe());

  EXPECT_EQ(feed(5, 1, 2, true, 0), Ids{5});
  EXPECT_FALSE(r.needsKeyframe());
  EXPECT_EQ(r.next(), 6u);
  EXPECT_EQ(complete(6, 1, false, 0), (Ids{6, 7}));
  EXPECT_EQ(r.framesDropped(), 2);
}

TEST_F(ReassemblerTest, KeyframeUnderAssemblyIsAskedForAndAbandonedAfterPatience) {
  feed(5, 0, 4, true, 0);
  feed(5, 2, 4, true, 0);
  EXPECT_TRUE(r.nacks(0).empty());  // nothing newer yet, so 5 is not overdue
  feed(6, 0, 2, false, 0.125);
  EXPECT_EQ(r.missing(), 2u);
  EXPECT_EQ(r.nacks(0.125), (std::vector<Nack>{{5, {1, 3}}}));

  feed(6, 1, 2, false, 0.625);  // age exactly the patience: still waiting
  EXPECT_TRUE(r.assemblingKeyframe());
  EXPECT_FALSE(r.needsKeyframe());
  feed(9, 0, 2, false, 0.75);
  EXPECT_FALSE(r.assemblingKeyframe());
  EXPECT_TRUE(r.needsKeyframe());
  EXPECT_EQ(r.framesInHand(), 2);  // 6 held, 9 partial
  EXPECT_TRUE(r.nacks(0.75).empty());

  // With no keyframe under way, the held 6 goes on the next call; a fragment of 5 starts afresh.
  feed(5, 1, 4, true, 0.75);
  EXPECT_TRUE(r.assemblingKeyframe());
  EXPECT_EQ(r.framesDropped(), 0);  // 6 is newer than the new 5 and waits
  feed(9, 1, 2, false, 0.75);
  EXPECT_EQ(r.framesInHand(), 3);
}

TEST_F(ReassemblerTest, NacksRepeatAfterTheRetryIntervalThreeTimesAtMost) {
  complete(0, 1, true, 0);
  feed(2, 0, 1, false, 1.0);  // frame 1 missing entirely
  EXPECT_EQ(r.missing(), 1u);
  feed(3, 0, 10, false, 1.0);
  for (std::uint16_t i = 0; i < 10; ++i)
    if (i != 1 && i != 4 && i != 9) feed(3, i, 10, false, 1.0);
  feed(4, 0, 1, false, 1.0);  // makes 3 overdue while 7 of its 10 are here
  EXPECT_EQ(r.missing(), 4u);

  struct Step {
    double now;
    std::vector<Nack> expected;
  };
  const std::vector<Nack> both{{1, {}}, {3, {1, 4, 9}}};
  const Step steps[] = {
      {1.0, both},
      {1.125, {}},    // within the retry interval
      {1.25, both},   // exactly the interval has passed
      {1.375, {}},
      {1.5, both},    // third and last request
      {1.75, {}},
      {9.0, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    EXPECT_EQ(r.nacks(s.now), s.expected);
  }
}

TEST_F(ReassemblerTest, GivesUpOnNextWhenItsGapOutlastsPatience) {
  struct Case {
    double now;
    bool givenUp;
  };
  const Case cases[] = {{0.5, false}, {0.625, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    Reassembler rr;
    rr.setPatience(0.5);
    rr.receive(fragment(0, 0, 1, true), 0);
    rr.receive(fragment(2, 0, 1, false), 0);  // gap for 1 noted at 0, 2 held
    rr.receive(fragment(3, 0, 2, false), c.now);
    EXPECT_EQ(rr.needsKeyframe(), c.givenUp);
    EXPECT_EQ(rr.framesDropped(), c.givenUp ? 2 : 0);  // 1 itself and the held 2
    EXPECT_EQ(rr.next(), c.givenUp ? 4u : 1u);
  }
}

TEST_F(ReassemblerTest, GiveUpStillReturnsFramesReleasedInTheSameCall) {
  complete(0, 1, true, 0);
  feed(1, 0, 2, false, 0);
  complete(2, 1, false, 0);
  complete(3, 1, false, 0);
  complete(5, 1, false, 0);  // gaps for 1 and 4 noted at 0
  EXPECT_EQ(r.missing(), 2u);

  // 1 completes late; 2 and 3 follow; 4 is overdue beyond patience and is given up with 5.
  EXPECT_EQ(feed(1, 1, 2, false, 0.75), (Ids{1, 2, 3}));
  EXPECT_EQ(r.framesDropped(), 2);
  EXPECT_TRUE(r.needsKeyframe());
  EXPECT_EQ(r.framesInHand(), 0);
  EXPECT_TRUE(r.nacks(0.75).empty());

  // Everything seen so far is refused; only a keyframe past it restarts the stream.
  const std::uint32_t received = r.received();
  EXPECT_EQ(feed(4, 0, 1, true, 1), Ids{});
  EXPECT_EQ(r.received(), received);
  EXPECT_EQ(complete(6, 1, false, 1), Ids{});
  EXPECT_EQ(r.framesDropped(), 3);
  EXPECT_EQ(complete(7, 1, true, 1), Ids{7});
  EXPECT_FALSE(r.needsKeyframe());
}

TEST_F(ReassemblerTest, GivesUpWhenTheNewestIsSixtyFramesAhead) {
  struct Case {
    std::uint32_t newest;
    bool givenUp;
  };
  const Case cases[] = {{60, false}, {61, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newest);
    Reassembler rr;
    rr.receive(fragment(0, 0, 1, true), 0);
    rr.receive(fragment(2, 0, 1, false), 0);           // held behind the missing 1
    rr.receive(fragment(c.newest, 0, 2, false), 0);    // same time: no gap is old
    EXPECT_EQ(rr.needsKeyframe(), c.givenUp);
    EXPECT_EQ(rr.framesDropped(), c.givenUp ? 2 : 0);
    EXPECT_EQ(rr.next(), c.givenUp ? c.newest + 1 : 1u);
  }
}

TEST_F(ReassemblerTest, TrimsTheOldestFrameBeyondFortyEightInHand) {
  struct Case {
    const char* what;
    bool oldestComplete;
    std::int64_t dropped;
  };
  const Case cases[] = {{"oldest complete", true, 1}, {"oldest partial", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reassembler rr;
    rr.receive(fragment(0, 0, 1, true), 0);
    // 1 missing; 2 complete or half there; 3..49 complete.
    rr.receive(fragment(2, 0, c.oldestComplete ? 1 : 2, false), 0);
    for (std::uint32_t f = 3; f <= 49; ++f) rr.receive(fragment(f, 0, 1, false), 0);
    EXPECT_EQ(rr.framesInHand(), 48);
    EXPECT_EQ(rr.framesDropped(), 0);

    rr.receive(fragment(50, 0, 1, false), 0);
    EXPECT_EQ(rr.framesInHand(), 48);
    EXPECT_EQ(rr.framesDropped(), c.dropped);
    EXPECT_EQ(rr.nacks(0), (std::vector<Nack>{{1, {}}}));  // the trimmed frame's gap went too
  }
}

TEST_F(ReassemblerTest, TrimmingNeverDiscardsTheFrameEverythingWaitsOn) {
  struct Case {
    const char* what;
    std::uint16_t count;  // of frame 1; its first fragment arrives with 48 frames held behind it
    Ids out;
    std::int64_t dropped;
    std::vector<Nack> nacks;
  };
  Ids all;
  for (std::uint32_t f = 1; f <= 49; ++f) all.push_back(f);
  const Case cases[] = {
      {"its last fragment releases everything", 1, all, 0, {}},
      // Frame 1 half there makes 49 in hand: the oldest frame behind it goes instead.
      {"half there, a frame behind it goes", 2, {}, 1, {{1, {1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reassembler rr;
    rr.receive(fragment(0, 0, 1, true), 0);
    for (std::uint32_t f = 2; f <= 49; ++f) rr.receive(fragment(f, 0, 1, false), 0);
    ASSERT_EQ(rr.framesInHand(), 48);
    EXPECT_EQ(ids(rr.receive(fragment(1, 0, c.count, false), 0)), c.out);
    EXPECT_EQ(rr.framesDropped(), c.dropped);
    EXPECT_LE(rr.framesInHand(), 48);
    EXPECT_EQ(rr.nacks(0), c.nacks);
    if (c.count == 2) {
      EXPECT_EQ(ids(rr.receive(fragment(1, 1, 2, false), 0)), Ids{1});
      const Ids rest(all.begin() + 1, all.end());
      EXPECT_EQ(ids(rr.receive(fragment(2, 0, 1, false), 0)), rest);  // sent again, it releases the rest
    }
  }
}

TEST_F(ReassemblerTest, FrameNumbersWrapAcrossTheTopOfTheRange) {
  EXPECT_EQ(complete(0xFFFFFFFE, 1, true, 0), Ids{0xFFFFFFFE});
  EXPECT_EQ(complete(0, 1, false, 0), Ids{});
  EXPECT_EQ(complete(2, 1, false, 0), Ids{});
  EXPECT_EQ(r.nacks(0), (std::vector<Nack>{{0xFFFFFFFF, {}}, {1, {}}}));
  EXPECT_EQ(complete(0xFFFFFFFF, 1, false, 0), (Ids{0xFFFFFFFF, 0}));
  EXPECT_EQ(complete(1, 1, false, 0), (Ids{1, 2}));
  EXPECT_EQ(r.next(), 3u);
  EXPECT_EQ(r.framesDropped(), 0);
  EXPECT_EQ(r.missing(), 2u);
}

TEST_F(ReassemblerTest, CountMismatchStillMovesTheNewestFrameSeen) {
  // Frame numbers half the range apart: 0 is newer again than 0x80000010.
  feed(0, 0, 2, false, 0);
  feed(0x7FFFFFF0, 0, 2, false, 0);
  feed(0x80000010, 0, 2, true, 0);
  EXPECT_TRUE(r.nacks(0).empty());
  const std::uint32_t received = r.received();

  EXPECT_EQ(feed(0, 1, 3, false, 0), Ids{});  // dropped, but 0 is now the newest
  EXPECT_EQ(r.received(), received);
  // The keyframe under way is thus older than the newest frame, so it becomes overdue.
  feed(0x80000010, 0, 2, true, 0);
  EXPECT_EQ(r.nacks(0), (std::vector<Nack>{{0x80000010, {1}}}));
}

// A sender that keeps every fragment it sent, a channel that loses and reorders, and a receiver
// that answers with resend requests: every frame arrives whole and in order.
TEST(ReassemblerStream, LossyChannelWithAnsweredNacksDeliversEveryFrame) {
  Reassembler r;
  std::map<std::uint32_t, std::vector<VideoFragment>> history;
  std::map<std::uint32_t, Bytes> sent;
  std::vector<AssembledFrame> delivered;
  std::uint32_t lost = 0;
  const std::uint32_t first = 0xFFFFFFF0;  // crosses the wrap
  const int frames = 40;
  double now = 0;

  auto answer = [&](const std::vector<Nack>& nacks) {
    for (const Nack& n : nacks) {
      const auto& frags = history.at(n.frameID);
      std::vector<VideoFragment> again;
      if (n.missing.empty()) {
        again = frags;
      } else {
        for (std::uint16_t i : n.missing) again.push_back(frags.at(i));
      }
      for (auto& f : again) {
        auto out = r.receive(f, now);
        delivered.insert(delivered.end(), out.begin(), out.end());
      }
    }
  };

  for (int k = 0; k < frames; ++k) {
    const std::uint32_t id = first + static_cast<std::uint32_t>(k);
    Bytes data(static_cast<std::size_t>(300 + 1700 * (k % 5)));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(k));
    sent[id] = data;
    auto frags = Packetizer::split(id, k % 10 == 0, std::uint64_t(k), data);
    history[id] = frags;
    std::reverse(frags.begin(), frags.end());
    for (std::size_t i = 0; i < frags.size(); ++i) {
      // A frame becomes overdue only once a newer one arrives, so the last one travels intact.
      const bool drop = k + 1 < frames &&
                        ((k % 7 == 3) || (frags.size() > 1 && (i + static_cast<std::size_t>(k)) % 3 == 0));
      if (drop) {
        ++lost;
        continue;
      }
      auto out = r.receive(frags[i], now);
      delivered.insert(delivered.end(), out.begin(), out.end());
    }
    now += 1.0 / 64;
    answer(r.nacks(now));
  }
  // The last frames' requests are answered on later ticks.
  for (int tick = 0; tick < 4; ++tick) {
    now += 1.0 / 64;
    answer(r.nacks(now));
  }

  ASSERT_GT(lost, 0u);
  ASSERT_EQ(delivered.size(), static_cast<std::size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    const std::uint32_t id = first + static_cast<std::uint32_t>(k);
    EXPECT_EQ(delivered[static_cast<std::size_t>(k)].frameID, id);
    EXPECT_EQ(delivered[static_cast<std::size_t>(k)].data, sent[id]);
  }
  EXPECT_EQ(r.framesDropped(), 0);
  EXPECT_FALSE(r.needsKeyframe());
  EXPECT_EQ(r.received(), [&] {
    std::uint32_t n = 0;
    for (const auto& [id, f] : history) n += static_cast<std::uint32_t>(f.size());
    return n;
  }());

  // Now the sender loses its history: frame F's requests go unanswered and it is given up.
  const std::uint32_t f = first + frames;
  const std::uint32_t g = f + 1;
  auto held = Packetizer::split(g, false, 0, Bytes(10));
  r.receive(held[0], now);
  const double since = now;
  EXPECT_EQ(r.nacks(now), (std::vector<Nack>{{f, {}}}));
  now = since + r.patience() / 2;
  EXPECT_TRUE(r.receive(Packetizer::split(g + 1, false, 0, Bytes(10))[0], now).empty());
  EXPECT_FALSE(r.needsKeyframe());
  now = since + r.patience() * 2;
  EXPECT_TRUE(r.receive(Packetizer::split(g + 2, false, 0, Bytes(10))[0], now).empty());
  EXPECT_TRUE(r.needsKeyframe());
  EXPECT_EQ(r.framesDropped(), 4);  // F and the three held behind it
  auto key = Packetizer::split(g + 3, true, 0, Bytes(5000));
  std::vector<AssembledFrame> out;
  for (auto& frag : key) {
    auto got = r.receive(frag, now);
    out.insert(out.end(), got.begin(), got.end());
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frameID, g + 3);
  EXPECT_FALSE(r.needsKeyframe());
}

}  // namespace
}  // namespace qx
