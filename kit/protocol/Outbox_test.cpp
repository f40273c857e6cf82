#include "kit/protocol/Outbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/protocol/Wire.hpp"

namespace qx {

struct OutboxTestAccess {
  static void startAt(Outbox& o, std::uint32_t seq) { o.nextSeq_ = seq; }
};

namespace {

// An event whose encoding takes exactly `size` bytes (22 is the smallest there is).
InputEvent eventOfSize(std::size_t size) {
  if (size == 22) return MediaEvent{MediaKey::mute};
  return TextEvent{std::string(size - 23, 'a')};
}

MotionTotals motionOf(int k) { return {k, -k, 2 * k, 0}; }
const MotionTotals current{999, 888, 777, 666};

std::vector<std::uint32_t> seqs(const DataBody& body) {
  std::vector<std::uint32_t> out;
  for (const auto& e : body.events) out.push_back(e.seq);
  return out;
}

TEST(Outbox, Cases) {
  struct Case {
    const char* what;
    std::uint32_t firstSeq;
    std::vector<std::size_t> sizes;      // one push each, motion motionOf(1), motionOf(2), ...
    std::vector<std::uint32_t> acks;     // applied in order after the pushes
    std::vector<std::uint32_t> numbers;  // what push returned
    std::vector<std::uint32_t> body;     // numbers in the next body
    int motionOfPush;                    // 0: the current totals; k: the k-th push's totals
  };
  const std::vector<std::size_t> seventy(70, 22);
  std::vector<std::uint32_t> upTo70, first45;
  for (std::uint32_t s = 1; s <= 70; ++s) upTo70.push_back(s);
  for (std::uint32_t s = 1; s <= 45; ++s) first45.push_back(s);

  const Case cases[] = {
      {"empty", 1, {}, {}, {}, {}, 0},
      {"first event is number 1", 1, {22}, {}, {1}, {1}, 0},
      {"numbers skip 0 after the top", 0xFFFFFFFE, {22, 22, 22}, {}, {0xFFFFFFFE, 0xFFFFFFFF, 1},
       {0xFFFFFFFE, 0xFFFFFFFF, 1}, 0},
      {"ack 0 removes nothing", 1, {22, 22, 22}, {0}, {1, 2, 3}, {1, 2, 3}, 0},
      {"ack 2 removes 1 and 2", 1, {22, 22, 22}, {2}, {1, 2, 3}, {3}, 0},
      {"ack older than every item", 5, {22, 22}, {2}, {5, 6}, {5, 6}, 0},
      {"ack of the top across the wrap", 0xFFFFFFFF, {22, 22}, {0xFFFFFFFF}, {0xFFFFFFFF, 1}, {1}, 0},
      {"ack of 1 across the wrap", 0xFFFFFFFF, {22, 22}, {1}, {0xFFFFFFFF, 1}, {}, 0},
      // Half the number range away, 2 and 3 count as older than the acknowledgement and 1 as newer.
      {"an ack half the range away covers the newest", 1, {22, 22, 22}, {0x80000002}, {1, 2, 3}, {1}, 0},
      {"acks in any order", 1, {22, 22, 22, 22}, {3, 1}, {1, 2, 3, 4}, {4}, 0},
      {"two of 600 bytes: only the first, with its own motion", 1, {600, 600}, {}, {1, 2}, {1}, 1},
      {"exactly 1000 bytes fit", 1, {500, 500, 22}, {}, {1, 2, 3}, {1, 2}, 2},
      {"an item over 1000 bytes travels alone", 1, {1047, 22}, {}, {1, 2}, {1}, 1},
      {"a lone item over 1000 bytes carries the current totals", 1, {1047}, {}, {1}, {1}, 0},
      {"after the large item is acknowledged the rest follow", 1, {1047, 22, 22}, {1}, {1, 2, 3}, {2, 3}, 0},
      // 45 of the smallest events fill 990 bytes; the byte limit binds long before 64 events.
      {"seventy small events", 1, seventy, {}, upTo70, first45, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outbox o;
    OutboxTestAccess::startAt(o, c.firstSeq);
    std::vector<std::uint32_t> numbers;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const InputEvent e = eventOfSize(c.sizes[i]);
      ASSERT_EQ(Wire::encodedSize(SequencedEvent{0, {}, e}), c.sizes[i]);
      numbers.push_back(o.push(e, motionOf(static_cast<int>(i) + 1)));
    }
    EXPECT_EQ(numbers, c.numbers);
    for (std::uint32_t a : c.acks) o.ack(a);

    const DataBody body = o.nextBody(current);
    EXPECT_EQ(body.ack, 0u);
    EXPECT_EQ(seqs(body), c.body);
    EXPECT_EQ(body.motion, c.motionOfPush == 0 ? current : motionOf(c.motionOfPush));
    EXPECT_EQ(o.hasPending(), !c.body.empty());
    for (const auto& e : body.events) {
      // Each event keeps the totals of its own moment and its own content.
      const auto k = static_cast<std::size_t>(std::find(numbers.begin(), numbers.end(), e.seq) - numbers.begin());
      ASSERT_LT(k, numbers.size());
      EXPECT_EQ(e.motion, motionOf(static_cast<int>(k) + 1));
      EXPECT_EQ(e.event, eventOfSize(c.sizes[k]));
    }
    // Building a body takes nothing away.
    EXPECT_EQ(o.nextBody(current), body);
  }
}

TEST(Outbox, CountsPendingItemsUntilAcknowledged) {
  Outbox o;
  for (int i = 0; i < 5; ++i) o.push(ButtonEvent{MouseButton::left, i % 2 == 0}, {});
  EXPECT_EQ(o.pendingCount(), 5u);
  o.ack(3);
  EXPECT_EQ(o.pendingCount(), 2u);
  o.ack(3);
  EXPECT_EQ(o.pendingCount(), 2u);
  EXPECT_EQ(o.push(ButtonEvent{}, {}), 6u);  // numbering goes on past the acknowledged ones
  o.ack(6);
  EXPECT_FALSE(o.hasPending());
}

// The batch is kept up to date as events come and go; after every step of a long mixed run the
// body must still be the longest run of pending events, oldest first, within both limits.
TEST(Outbox, BodyStaysTheLongestFittingRunThroughPushesAndAcks) {
  Outbox o;
  OutboxTestAccess::startAt(o, 0xFFFFFF00u);
  std::vector<std::pair<std::uint32_t, std::size_t>> pending;  // number and encoded size
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  const auto ack = [&](std::uint32_t through) {
    o.ack(through);
    std::erase_if(pending, [through](const auto& p) { return static_cast<std::int32_t>(p.first - through) <= 0; });
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    const std::uint32_t what = next(20);
    if (what < 12) {
      const std::size_t size = next(6) == 0 ? 300 + next(800) : 22 + next(3);
      const InputEvent e = eventOfSize(size);
      pending.emplace_back(o.push(e, motionOf(step)), Wire::encodedSize(SequencedEvent{0, {}, e}));
    } else if (what < 18 && !pending.empty()) {
      ack(pending[next(static_cast<std::uint32_t>(std::min<std::size_t>(pending.size(), 3)))].first);
    } else if (what == 18 && !pending.empty()) {
      // Half the range away: the newest pending ones count as older, the oldest may not.
      ack(pending.back().first + 0x7FFFFFF0u);
    }
    const DataBody body = o.nextBody(current);
    ASSERT_LE(body.events.size(), pending.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < body.events.size(); ++i) {
      ASSERT_EQ(body.events[i].seq, pending[i].first);
      bytes += pending[i].second;
    }
    EXPECT_LE(body.events.size(), Outbox::maxBatchEvents);
    if (body.events.size() > 1) {
      EXPECT_LE(bytes, static_cast<std::size_t>(Outbox::maxBatchBytes));
    }
    if (body.events.size() < pending.size()) {
      EXPECT_FALSE(body.events.empty());
      EXPECT_TRUE(body.events.size() == Outbox::maxBatchEvents ||
                  bytes + pending[body.events.size()].second > static_cast<std::size_t>(Outbox::maxBatchBytes));
    }
    EXPECT_EQ(o.pendingCount(), pending.size());
  }
}

}  // namespace
}  // namespace qx
