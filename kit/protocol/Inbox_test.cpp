/*
 * Tests Inbox against a recording sink, first alone and then joined to an Outbox. The table tests
 * build bodies by hand and compare the sink's calls, ack and held count with the expected ones.
 * ScrollScript plays timed steps and checks the calls after each. The last test sends random
 * motion and clicks over a link that drops, doubles and delays bodies, returns acknowledgements
 * the same way, and replays the recorded calls to check order and pointer position.
 */
#include "kit/protocol/Inbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "kit/protocol/Outbox.hpp"
#include "testing/RecordingSink.hpp"

namespace qx {

// Inbox names this struct as a friend, so it can set ack_ directly. Call it before the first
// receive, because it leaves held events in their slots.
struct InboxTestAccess {
  static void startAt(Inbox& inbox, std::uint32_t ack) { inbox.ack_ = ack; }
};

namespace {

using Sink = testing::RecordingSink;
using Calls = std::vector<Sink::Call>;

// Events named by their number, so the order of application can be read back.
SequencedEvent numbered(std::uint32_t seq, MotionTotals motion = {}) {
  return {seq, motion, TextEvent{std::to_string(seq)}};
}

std::vector<std::uint32_t> appliedNumbers(const Sink& sink) {
  std::vector<std::uint32_t> out;
  for (const auto& e : sink.events()) out.push_back(static_cast<std::uint32_t>(std::stoul(std::get<TextEvent>(e).text)));
  return out;
}

// Both ends are included, so range(2, 257) has 256 numbers. last must stay below 0xFFFFFFFF, where
// s <= last would hold forever.
std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t s = first; s <= last; ++s) out.push_back(s);
  return out;
}

TEST(Inbox, AppliesEachEventOnceInNumberOrder) {
  struct Delivery {
    std::uint64_t counter;
    std::vector<std::uint32_t> seqs;
  };
  struct Case {
    const char* what;
    std::uint32_t startAck;
    std::vector<Delivery> deliveries;
    std::vector<std::uint32_t> applied;
    std::uint32_t ack;
    // Events still held at the end. With ack_ at 0, range(2, 257) leaves 255, because number 257
    // is one past the window and is dropped.
    std::size_t pending;
  };
  // In the first wrap case ack_ starts at 0xFFFFFFFE, so number 1 is 3 ahead and waits in its slot
  // until 0xFFFFFFFF, later in the same body, has been applied.
  const Case cases[] = {
      {"in order", 0, {{1, {1, 2, 3}}}, {1, 2, 3}, 3, 0},
      {"the same event in three bodies", 0, {{1, {1}}, {2, {1}}, {3, {1}}}, {1}, 1, 0},
      {"repeats alongside a new event", 0, {{1, {1, 2}}, {2, {1, 2, 3}}}, {1, 2, 3}, 3, 0},
      {"early events wait for the gap", 0, {{1, {1, 2, 3}}, {2, {5, 6}}}, {1, 2, 3}, 3, 2},
      {"the gap filled releases them", 0, {{1, {1, 2, 3}}, {2, {5, 6}}, {3, {4}}}, {1, 2, 3, 4, 5, 6}, 6, 0},
      {"out of order within a body", 0, {{1, {3, 1, 2}}}, {1, 2, 3}, 3, 0},
      {"a packet not newer than the last is ignored", 0, {{5, {1}}, {5, {2}}, {4, {2}}}, {1}, 1, 0},
      {"counter 0 is never newer", 0, {{0, {1}}}, {}, 0, 0},
      {"number 0 is never an event", 0, {{1, {0, 1}}}, {1}, 1, 0},
      {"the top number is followed by 1", 0xFFFFFFFE, {{1, {1, 0xFFFFFFFF, 0}}}, {0xFFFFFFFF, 1}, 1, 0},
      {"applied numbers behind the wrap are repeats", 0xFFFFFFFF, {{1, {0xFFFFFFFE, 0xFFFFFFFF, 1}}}, {1}, 1, 0},
      {"all of the next 256 are held", 0, {{1, range(2, 257)}}, {}, 0, 255},
      {"the 257th ahead is not", 0, {{1, range(2, 257)}, {2, {1}}}, range(1, 256), 256, 0},
      // 256 events far ahead must not take the room that the next event needs.
      {"a flood far ahead does not block", 0, {{1, range(1000, 1255)}, {2, {1}}, {3, {2}}}, {1, 2}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sink sink;
    Inbox inbox(sink);
    InboxTestAccess::startAt(inbox, c.startAck);
    for (const Delivery& d : c.deliveries) {
      DataBody body;
      for (std::uint32_t s : d.seqs) body.events.push_back(numbered(s));
      inbox.receive(body, d.counter, 0);
    }
    EXPECT_EQ(appliedNumbers(sink), c.applied);
    EXPECT_EQ(inbox.ack(), c.ack);
    EXPECT_EQ(inbox.pendingCount(), c.pending);
  }
}

TEST(Inbox, PlacesMotionBetweenTheEvents) {
  Sink sink;
  Inbox inbox(sink);
  DataBody body;
  // Totals are pointer x, pointer y, scroll x and scroll y in sixteenths of a point. Event 1 moves
  // 32 / 16 = 2 points; event 3 adds 40 - 32 = 8 units, half a point; the body's closing totals
  // add 48 - 40 = 8 more and scroll 16 units sideways, one point.
  body.events = {numbered(1, {32, 0, 0, 0}), numbered(2, {32, 0, 0, 0}), numbered(3, {40, -8, 0, 16})};
  body.motion = {48, -16, 16, 16};
  inbox.receive(body, 1, 0);
  const Calls expected = {
      Sink::Move{2, 0},
      Sink::Apply{TextEvent{"1"}},
      Sink::Apply{TextEvent{"2"}},  // same totals: no movement
      Sink::Move{0.5, -0.5},        // pointer before scroll in the same step
      Sink::Scroll{0, 1, ScrollPhase::none},
      Sink::Apply{TextEvent{"3"}},
      Sink::Move{0.5, -0.5},
      Sink::Scroll{1, 0, ScrollPhase::none},
  };
  EXPECT_EQ(sink.calls(), expected);

  // A stale packet moves nothing; a newer one moves by the difference, wrapping through 2^31.
  sink.clear();
  inbox.receive(DataBody{0, {1000, 0, 0, 0}, {}}, 1, 0);
  EXPECT_TRUE(sink.calls().empty());
  inbox.receive(DataBody{0, {2147483647, -16, 16, 16}, {}}, 2, 0);
  // From 2147483647 to the lowest 32-bit value is one unit up once the subtraction wraps, so the
  // expected move is 1 / 16 = 0.0625.
  inbox.receive(DataBody{0, {-2147483647 - 1, -16, 16, 16}, {}}, 3, 0);
  EXPECT_EQ(sink.calls(), (Calls{Sink::Move{(2147483647.0 - 48) / 16, 0}, Sink::Move{0.0625, 0}}));
}

// Drives the inbox the way a controller would: scroll movement as totals, finger contact as
// scrollPhase events, and the host's idle ticks.
class ScrollScript {
 public:
  enum Kind { move, began, ended, tick, reset };
  struct Step {
    Kind kind;
    double now;
    Calls calls;
    bool scrolling;
  };

  // Each run makes a new inbox, while totals_, seq_ and counter_ stay with the script object. A
  // second run on the same object would begin with old movement and a gap in the numbers, so use a
  // new object for each run.
  void run(const std::vector<Step>& steps) {
    Sink sink;
    Inbox inbox(sink);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = steps[i];
      sink.clear();
      switch (s.kind) {
        case move:
          totals_.scrollY += 16;
          inbox.receive(DataBody{0, totals_, {}}, ++counter_, s.now);
          break;
        case began:
        case ended:
          // The event and the body carry the same totals, which are unchanged since the last step,
          // so a change of contact alone yields no movement.
          inbox.receive(DataBody{0, totals_, {{++seq_, totals_, ScrollPhaseEvent{s.kind == began}}}}, ++counter_, s.now);
          break;
        case tick: inbox.tick(s.now); break;
        case reset: inbox.reset(); break;
      }
      EXPECT_EQ(sink.calls(), s.calls);
      EXPECT_EQ(inbox.scrolling(), s.scrolling);
    }
  }

 private:
  MotionTotals totals_;
  std::uint32_t seq_ = 0;
  std::uint64_t counter_ = 0;
};

TEST(Inbox, HandsABodysEventsToTheSinkAsOneBatch) {
  // Records where the batch opened and closed among the calls.
  struct BatchSink final : InputSink {
    std::vector<std::string> log;
    void move(double, double) override { log.push_back("move"); }
    void scroll(double, double, ScrollPhase) override { log.push_back("scroll"); }
    void apply(const InputEvent&) override { log.push_back("apply"); }
    void releaseAll() override { log.push_back("release"); }
    void setClipboard(const std::string&) override {}
    std::optional<std::string> clipboardText() override { return std::nullopt; }
    void setDisplay(std::uint32_t) override {}
    void beginBatch() override { log.push_back("begin"); }
    void endBatch() override { log.push_back("end"); }
  } sink;
  Inbox inbox(sink);
  DataBody body;
  // Event 1 has zero totals, so no move comes before it; event 2 brings 32 units and therefore a
  // move. body.motion equals event 2's totals and adds nothing before the batch ends.
  body.events = {numbered(1), numbered(2, {32, 0, 0, 0})};
  body.motion = {32, 0, 0, 0};
  inbox.receive(body, 1, 0);
  inbox.receive(body, 1, 0);  // stale: nothing at all
  EXPECT_EQ(sink.log, (std::vector<std::string>{"begin", "apply", "move", "apply", "end"}));
}

TEST(Inbox, ScrollPhases) {
  using S = ScrollScript;
  auto scroll = [](ScrollPhase p, double dy = 0) { return Sink::Scroll{0, dy, p}; };
  struct Script {
    const char* what;
    std::vector<S::Step> steps;
  };
  // Each step gives the time, the expected calls and what scrolling() returns afterwards. In the
  // momentum script the last movement is at 1.125: the tick at 1.25 comes 0.125 s later and
  // changes nothing, while the one at 1.375 comes 0.25 s later, past scrollIdle, and ends the
  // momentum.
  const Script scripts[] = {
      {"movement with no contact reported",
       {{S::move, 0, {scroll(ScrollPhase::none, 1)}, false}, {S::tick, 1, {}, false},
        {S::move, 1, {scroll(ScrollPhase::none, 1)}, false}}},
      {"touch, lift, momentum, quiet",
       {{S::began, 0, {scroll(ScrollPhase::began)}, false},
        {S::move, 0, {scroll(ScrollPhase::changed, 1)}, false},
        {S::tick, 1, {}, false},  // touching never runs out
        {S::ended, 1, {scroll(ScrollPhase::ended)}, true},
        {S::move, 1.0625, {scroll(ScrollPhase::momentumBegan, 1)}, true},
        {S::move, 1.125, {scroll(ScrollPhase::momentum, 1)}, true},
        {S::tick, 1.25, {}, true},  // 0.125 s quiet is not enough
        {S::tick, 1.375, {scroll(ScrollPhase::momentumEnded)}, false},
        {S::move, 2, {scroll(ScrollPhase::none, 1)}, false}}},
      {"lifted and quiet ends without a call",
       {{S::began, 0, {scroll(ScrollPhase::began)}, false},
        {S::ended, 1, {scroll(ScrollPhase::ended)}, true},
        {S::tick, 1.25, {}, false},
        {S::move, 2, {scroll(ScrollPhase::none, 1)}, false}}},
      {"quiet is measured from the lift",
       {{S::move, 0, {scroll(ScrollPhase::none, 1)}, false},
        {S::began, 1, {scroll(ScrollPhase::began)}, false},
        {S::ended, 2, {scroll(ScrollPhase::ended)}, true},
        {S::tick, 2.0625, {}, true},
        {S::tick, 2.25, {}, false}}},
      {"exactly the idle time is enough",
       {{S::began, 0, {scroll(ScrollPhase::began)}, false},
        {S::ended, 0, {scroll(ScrollPhase::ended)}, true},
        {S::move, 0, {scroll(ScrollPhase::momentumBegan, 1)}, true},
        {S::tick, 0.15, {scroll(ScrollPhase::momentumEnded)}, false}}},
      {"fingers down during momentum",
       {{S::began, 0, {scroll(ScrollPhase::began)}, false},
        {S::ended, 0, {scroll(ScrollPhase::ended)}, true},
        {S::move, 0, {scroll(ScrollPhase::momentumBegan, 1)}, true},
        {S::began, 0, {scroll(ScrollPhase::momentumEnded), scroll(ScrollPhase::began)}, false},
        {S::move, 0, {scroll(ScrollPhase::changed, 1)}, false}}},
      {"contact reports out of place",
       {{S::ended, 0, {}, false},
        {S::began, 0, {scroll(ScrollPhase::began)}, false},
        {S::began, 0, {scroll(ScrollPhase::began)}, false},
        {S::ended, 0, {scroll(ScrollPhase::ended)}, true},
        {S::ended, 0, {}, true},
        {S::began, 0, {scroll(ScrollPhase::began)}, false}}},
      {"reset while touching",
       {{S::began, 0, {scroll(ScrollPhase::began)}, false},
        {S::reset, 0, {Sink::ReleaseAll{}}, false},
        {S::move, 0, {scroll(ScrollPhase::none, 1)}, false}}},
      {"reset during momentum",
       {{S::began, 0, {scroll(ScrollPhase::began)}, false},
        {S::ended, 0, {scroll(ScrollPhase::ended)}, true},
        {S::move, 0, {scroll(ScrollPhase::momentumBegan, 1)}, true},
        {S::reset, 0, {Sink::ReleaseAll{}}, false},
        {S::tick, 1, {}, false}}},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.what);
    ScrollScript().run(s.steps);
  }
}

// Outbox and inbox joined by a channel that loses, repeats and reorders datagrams both ways.
TEST(OrderedDelivery, LossyChannelDeliversEveryEventOnceInOrder) {
  struct InFlight {
    int dueTick;
    std::uint64_t counter;
    DataBody body;
  };
  // The fixed seed gives the engine the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_int_distribution<int> delay(0, 4);

  Outbox outbox;
  Sink sink;
  Inbox inbox(sink);
  std::vector<InFlight> toHost, toController;
  std::uint64_t sentCounter = 0, replyCounter = 0;
  std::vector<std::pair<std::uint32_t, MotionTotals>> made;  // what was pushed, in order
  MotionTotals totals;
  bool lossy = true;

  auto send = [&](std::vector<InFlight>& link, std::uint64_t counter, DataBody body, int tick) {
    // While the link is lossy, 30 % of the bodies vanish and 20 % of the rest go out twice. Both
    // copies bear one counter, so the inbox ignores whichever comes second.
    if (lossy && chance(rng) < 0.3) return;
    const int copies = lossy && chance(rng) < 0.2 ? 2 : 1;
    for (int i = 0; i < copies; ++i) link.push_back({tick + (lossy ? delay(rng) : 0), counter, body});
  };
  // Due bodies leave the link first and are handled afterwards in random order, so even bodies due
  // in the same tick arrive mixed up.
  auto arrive = [&](std::vector<InFlight>& link, int tick, auto&& handle) {
    std::vector<InFlight> due;
    std::erase_if(link, [&](InFlight& f) {
      if (f.dueTick > tick) return false;
      due.push_back(std::move(f));
      return true;
    });
    std::shuffle(due.begin(), due.end(), rng);
    for (auto& f : due) handle(f);
  };

  const int eventTicks = 400;
  for (int tick = 0; tick < eventTicks + 400; ++tick) {
    const double now = tick * 0.01;
    // Ticks 0 to 399 make events, 400 to 599 make none but still lose bodies, and from 600 on
    // nothing sent is lost or delayed, so whatever is left can get through.
    if (tick == eventTicks + 200) lossy = false;
    if (tick < eventTicks) {
      totals.pointerX += static_cast<std::int32_t>(rng() % 64) - 20;
      totals.pointerY -= static_cast<std::int32_t>(rng() % 32);
      totals.scrollY += tick % 3 == 0 ? 16 : 0;
      for (int n = static_cast<int>(rng() % 3); n > 0; --n) {
        // made.size() is read before the new entry goes in, so event k gets the click count k %
        // 200 + 1, which the replay below checks. The modulo keeps it within a byte.
        const InputEvent e = ClickEvent{MouseButton::left, static_cast<std::uint8_t>(made.size() % 200 + 1)};
        made.emplace_back(outbox.push(e, totals), totals);
      }
    }
    // Once events have stopped and none is pending, a body still goes out on every tenth tick.
    // Movement made after the last event travels only in the body's totals, so one lost body could
    // otherwise leave the pointer short.
    if (outbox.hasPending() || tick < eventTicks || tick % 10 == 0) send(toHost, ++sentCounter, outbox.nextBody(totals), tick);

    arrive(toHost, tick, [&](InFlight& f) {
      const std::uint32_t before = inbox.ack();
      inbox.receive(f.body, f.counter, now);
      // A body with events is answered even if all of them were repeats, since the sender may be
      // repeating them because an earlier answer was lost. A body with motion alone gets no
      // answer.
      if (!f.body.events.empty() || inbox.ack() != before) send(toController, ++replyCounter, DataBody{inbox.ack(), {}, {}}, tick);
    });
    arrive(toController, tick, [&](InFlight& f) { outbox.ack(f.body.ack); });
    inbox.tick(now);
  }

  ASSERT_FALSE(outbox.hasPending());
  // With 0 to 2 events a tick, about 400 are expected. Stopping here also ensures that made.back()
  // below has an entry to read.
  ASSERT_GT(made.size(), 300u);
  // Every event exactly once and in order, each applied where the pointer was when it was made.
  std::size_t k = 0;
  std::int64_t x = 0, y = 0;
  for (const auto& call : sink.calls()) {
    if (const auto* m = std::get_if<Sink::Move>(&call)) {
      // A step is a whole number of units divided by 16, which a double holds exactly, so
      // multiplying by 16 gives the units back without rounding.
      x += static_cast<std::int64_t>(m->dx * 16);
      y += static_cast<std::int64_t>(m->dy * 16);
    } else if (const auto* a = std::get_if<Sink::Apply>(&call)) {
      ASSERT_LT(k, made.size());
      EXPECT_EQ(std::get<ClickEvent>(a->event).count, k % 200 + 1) << "event " << k;
      EXPECT_EQ(static_cast<std::int32_t>(x), made[k].second.pointerX) << "event " << k;
      EXPECT_EQ(static_cast<std::int32_t>(y), made[k].second.pointerY) << "event " << k;
      ++k;
    }
  }
  // The loop would not notice events missing at the end, so the count is compared here.
  EXPECT_EQ(k, made.size());
  EXPECT_EQ(inbox.ack(), made.back().first);
  // These totals include the movement made after the last event, which no entry in made covers.
  EXPECT_EQ(static_cast<std::int32_t>(x), totals.pointerX);
  EXPECT_EQ(static_cast<std::int32_t>(y), totals.pointerY);
}

}  // namespace
}  // namespace qx
