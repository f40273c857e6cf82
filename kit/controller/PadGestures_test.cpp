/*
 * Drives PadGestures through scripted sequences of touches, moves, lifts and ticks, and compares
 * the outputs of each step with a list worked out by hand. Small factory functions build the steps
 * and the expected outputs. Rows combine a name, settings and steps; run plays a row on its own
 * PadGestures, so no state passes from one row to the next, while within a row each step builds on
 * those before it. State that the outputs do not show, such as the mode or kept momentum, is read
 * by check steps placed between the inputs. The defaults and the two capacity limits are tested
 * directly, without rows.
 */
#include "kit/controller/PadGestures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kit/controller/TouchOutputs_test.hpp"

namespace qx {
namespace {

using touchtest::same;
using touchtest::text;
using Out = PadGestures::Output;
using Mode = PadGestures::Mode;
using Feedback = PadGestures::Feedback;

// Infinity and NaN stand in for unusable coordinates, times and settings in the bad-input rows.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Exact times matter because many rows sit right on a limit: 16 ticks are exactly 0.25 s and must
// still pass, while 17 ticks, 0.265625 s, must not. A step such as 0.01 s would add rounding error
// and could tip such a case to the wrong side.
constexpr double tick64 = 1.0 / 64;  // times are multiples of 1/64 s, exact in binary

// Gain 1 at rest, 3 from 1.2 points per millisecond: amounts can be worked out by hand.
constexpr Acceleration checkAcceleration{1, 2, 0.2, 1.2};

Out pointer(double dx, double dy) { return PadGestures::PointerOutput{dx, dy}; }
Out scroll(double dx, double dy) { return PadGestures::ScrollOutput{dx, dy}; }
Out button(bool down) { return PadGestures::EventOutput{ButtonEvent{MouseButton::left, down}}; }
// The cast is needed because braces do not allow an int variable to narrow to the 8-bit count.
Out click(int count) { return PadGestures::EventOutput{ClickEvent{MouseButton::left, std::uint8_t(count)}}; }
Out rightClick() { return PadGestures::EventOutput{ClickEvent{MouseButton::right, 1}}; }
Out phase(bool began) { return PadGestures::EventOutput{ScrollPhaseEvent{began}}; }
Out gesture(Gesture g) { return PadGestures::EventOutput{GestureEvent{g}}; }
Out feedback(Feedback f) { return PadGestures::FeedbackOutput{f}; }

// A check on the state after a step: an empty text when it holds.
using Check = std::function<std::string(const PadGestures&)>;

// One scripted action. Which members matter depends on the kind: p is used by began and moved,
// cancelled by ended, and check only by the check kind. The factories below fill the members by
// position, so reordering them means changing every factory.
struct Step {
  enum class Kind { began, moved, ended, tick, stopMomentum, check } kind;
  std::int64_t id = 0;
  Point p;
  double t = 0;
  bool cancelled = false;
  // The complete list of outputs, in order. An empty list is a claim of its own: the step must
  // output nothing.
  std::vector<Out> expect;
  Check check;
};

// Leaving out expect asserts silence, so a row states explicitly which touches are meant to cause
// output. The same holds for moved, ended, cancelled and tick.
Step began(std::int64_t id, double x, double y, double t, std::vector<Out> expect = {}) {
  return {Step::Kind::began, id, {x, y}, t, false, std::move(expect), {}};
}
Step moved(std::int64_t id, double x, double y, double t, std::vector<Out> expect = {}) {
  return {Step::Kind::moved, id, {x, y}, t, false, std::move(expect), {}};
}
Step ended(std::int64_t id, double t, std::vector<Out> expect = {}) {
  return {Step::Kind::ended, id, {}, t, false, std::move(expect), {}};
}
// Shares the ended kind and differs only in the flag, which run passes on to touchEnded.
Step cancelled(std::int64_t id, double t, std::vector<Out> expect = {}) {
  return {Step::Kind::ended, id, {}, t, true, std::move(expect), {}};
}
Step tick(double t, std::vector<Out> expect = {}) { return {Step::Kind::tick, 0, {}, t, false, std::move(expect), {}}; }
Step stopMomentum() { return {Step::Kind::stopMomentum, 0, {}, 0, false, {}, {}}; }
// Wraps a look at the state as a step, so that it can stand between two inputs. It calls nothing
// that changes the pad.
Step expectThat(Check check) { return {Step::Kind::check, 0, {}, 0, false, {}, std::move(check)}; }

const char* text(Mode m) {
  // Indexed by the enumerator's value, so the names must stay in the order of PadGestures::Mode. A
  // mode added in the middle of the enum without a name here would shift the later names, and one
  // added at the end would read past the array.
  static const char* const names[] = {"idle",   "pointer", "armed", "drag",  "strip", "stripScroll",
                                      "two",    "scroll",  "pinch", "three", "spent"};
  return names[static_cast<int>(m)];
}

Step modeIs(Mode m) {
  return expectThat([m](const PadGestures& g) {
    return g.mode() == m ? std::string() : std::string("mode ") + text(g.mode()) + ", expected " + text(m);
  });
}
Step wantsTicksIs(bool wanted) {
  return expectThat([wanted](const PadGestures& g) {
    // The message gives the actual value, which on a mismatch is the opposite of the wanted one.
    return g.wantsTicks() == wanted ? std::string() : std::string("wantsTicks is ") + (wanted ? "false" : "true");
  });
}
// Compares with touchtest::near instead of ==, since the speeds come from divisions and
// exponentials whose last digits may differ from the hand-worked ones.
Step momentumIs(double vx, double vy) {
  return expectThat([vx, vy](const PadGestures& g) {
    std::ostringstream s;
    // Every return has to be a std::string, as the lambda's return type is deduced from them. This
    // check must also come first, because the next line dereferences the optional.
    if (!g.momentum()) return std::string("no momentum");
    if (touchtest::near(g.momentum()->vx, vx) && touchtest::near(g.momentum()->vy, vy)) return std::string();
    s << "momentum (" << g.momentum()->vx << ", " << g.momentum()->vy << ")";
    return s.str();
  });
}
Step noMomentum() {
  return expectThat([](const PadGestures& g) { return g.momentum() ? "momentum present" : std::string(); });
}
Step lastTapCount(int count) {
  return expectThat([count](const PadGestures& g) {
    if (!g.lastTap()) return std::string("no last tap");
    return g.lastTap()->count == count ? std::string() : "last tap count " + std::to_string(g.lastTap()->count);
  });
}
Step noLastTap() {
  return expectThat([](const PadGestures& g) { return g.lastTap() ? "a last tap is kept" : std::string(); });
}
Step touchesAre(std::size_t n) {
  return expectThat([n](const PadGestures& g) {
    return g.touchCount() == n ? std::string() : "touches " + std::to_string(g.touchCount());
  });
}
// Counts the samples kept for the lift-off speed. This shows when old ones are dropped or a scroll
// amount was not stored, neither of which is visible in the outputs.
Step samplesAre(std::size_t n) {
  return expectThat([n](const PadGestures& g) {
    return g.sampleCount() == n ? std::string() : "samples " + std::to_string(g.sampleCount());
  });
}

// Describes a step for failure messages. A lift reads as "cancelled" or "ended" depending on its
// flag, although both have the same kind.
std::string text(const Step& s) {
  std::ostringstream o;
  switch (s.kind) {
    case Step::Kind::began: o << "began(" << s.id << ", (" << s.p.x << ", " << s.p.y << "), t " << s.t << ")"; break;
    case Step::Kind::moved: o << "moved(" << s.id << ", (" << s.p.x << ", " << s.p.y << "), t " << s.t << ")"; break;
    case Step::Kind::ended: o << (s.cancelled ? "cancelled(" : "ended(") << s.id << ", t " << s.t << ")"; break;
    case Step::Kind::tick: o << "tick(" << s.t << ")"; break;
    case Step::Kind::stopMomentum: o << "stopMomentum()"; break;
    case Step::Kind::check: o << "check"; break;
  }
  return o.str();
}

// The constructor arguments with defaults that suit most rows: hand-computable acceleration,
// scroll speed 1, no inversion, no strip and the default tuning. A row that writes {} gets exactly
// these, and the helpers below change a single member.
struct Settings {
  Acceleration acceleration = checkAcceleration;
  double scrollSpeed = 1;
  bool invertScroll = false;
  std::optional<Rect> strip;
  PadGestures::Tuning tuning;
};

Settings accelerated(Acceleration a) {
  Settings s;
  s.acceleration = a;
  return s;
}

Settings stripAt(Rect strip) {
  Settings s;
  s.strip = strip;
  return s;
}

struct Row {
  const char* name;
  Settings settings;
  std::vector<Step> steps;
};

// Plays one row from a newly built pad. Failures are reported without stopping, so one wrong step
// may cause further reports later in the same row; the first one is the place to start.
void run(const Row& row) {
  const Settings& s = row.settings;
  PadGestures pad(s.acceleration, s.scrollSpeed, s.invertScroll, s.strip, s.tuning);
  for (std::size_t i = 0; i < row.steps.size(); ++i) {
    const Step& step = row.steps[i];
    std::vector<Out> got;
    switch (step.kind) {
      case Step::Kind::began: got = pad.touchBegan(step.id, step.p, step.t); break;
      case Step::Kind::moved: got = pad.touchMoved(step.id, step.p, step.t); break;
      case Step::Kind::ended: got = pad.touchEnded(step.id, step.cancelled, step.t); break;
      case Step::Kind::tick: got = pad.tick(step.t); break;
      // Returns nothing, so got stays empty and is compared with the empty list that the factory
      // gives this step.
      case Step::Kind::stopMomentum: pad.stopMomentum(); break;
      case Step::Kind::check: {
        const std::string problem = step.check(pad);
        if (!problem.empty()) ADD_FAILURE() << row.name << ", step " << i << ": " << problem;
        // A check has no outputs to compare, so it goes straight on to the next step.
        continue;
      }
    }
    if (!same(got, step.expect)) {
      ADD_FAILURE() << row.name << ", step " << i << " " << text(step) << ":\n  got      " << text(got)
                    << "\n  expected " << text(step.expect);
    }
  }
}

void runAll(const std::vector<Row>& rows) {
  for (const Row& row : rows) run(row);
}

// A quick tap at (100, 100) lifting at 1/8 s, leaving a last tap of count 1.
std::vector<Step> tapAt(double x, double y, double t, int count) {
  // The touch lasts 0.125 s, well within the 0.25 s allowed for a tap. The caller states the count
  // the pad should have reached, so chaining calls also tests the counting: starts at 0, 16, 32
  // and 48 ticks leave 8 ticks between a lift and the next touch, inside the 0.4 s for a repeat.
  return {began(1, x, y, t), ended(1, t + 8 * tick64, {click(count), feedback(Feedback::click)})};
}

// Joins step lists in argument order, which is also the order they are played in. The elements are
// copied, so a shared list such as scrollStart can be used by many rows.
template <class... Parts>
std::vector<Step> concat(Parts&&... parts) {
  std::vector<Step> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

TEST(PadGesturesTest, DefaultsAreTheDocumentedTuning) {
  const PadGestures::Tuning t;
  // Fills Tuning by position and compares every member, so a changed default or two swapped
  // members with different values fail here. Other rows rely on these numbers for their limits.
  EXPECT_EQ(t, (PadGestures::Tuning{0.25, 0.35, 10, 2, 0.4, 40, 0.25, 5, 1.5, 0.3, 40, 0.33, 150, 12, 6000}));
  // The constructor without a Tuning argument has to arrive at the same defaults, which the last
  // expectation of this test confirms.
  const PadGestures pad(checkAcceleration, 1, false, std::nullopt);
  EXPECT_EQ(pad.mode(), Mode::idle);
  EXPECT_FALSE(pad.wantsTicks());
  EXPECT_FALSE(pad.lastTap());
  EXPECT_EQ(pad.tuning, t);
}

// Limits are inclusive: a touch exactly 40 points away or 0.4 s after the last tap still arms, and
// a tap of exactly 0.25 s or a travel of (6, 8), which is 10 points, still clicks. Just beyond
// them the result changes: 41 points, 26 ticks (0.40625 s) or 17 ticks. In the 0.4 s row the first
// tap lifts at time 0, so that the difference is the very same double as the tuning value.
TEST(PadGesturesTest, Taps) {
  // The count stays at 3 for a fourth tap. In the travel row the first pointer output takes the
  // gain at rest, giving 11 for 11 points. The way back takes 15 ticks but is counted as 0.05 s,
  // or 0.22 points per millisecond; the gain is then 1.002368 and the output -11.026048.
  // Two-finger taps are timed from the first touch to the last lift: 0.35 s passes and 23 ticks,
  // 0.359375 s, do not.
  runAll({
      {"quick tap clicks at the lift only",
       {},
       {began(1, 100, 100, 0), ended(1, 8 * tick64, {click(1), feedback(Feedback::click)}), modeIs(Mode::idle),
        lastTapCount(1), wantsTicksIs(false)}},
      {"repeated taps arm and count up to three",
       {},
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 105, 100, 16 * tick64), modeIs(Mode::armed), wantsTicksIs(true),
                                ended(1, 24 * tick64, {click(2), feedback(Feedback::click)})},
              tapAt(100, 100, 32 * tick64, 3), tapAt(100, 100, 48 * tick64, 3))},
      {"a touch 40 points from the last tap still arms",
       {},
       concat(tapAt(100, 100, 0, 1), std::vector<Step>{began(1, 140, 100, 16 * tick64), modeIs(Mode::armed)})},
      {"a touch 41 points from the last tap does not arm and forgets it",
       {},
       concat(tapAt(100, 100, 0, 1), std::vector<Step>{began(1, 141, 100, 16 * tick64), modeIs(Mode::pointer),
                                                      noLastTap(),
                                                      ended(1, 24 * tick64, {click(1), feedback(Feedback::click)})})},
      {"a touch exactly 0.4 s after the last tap still arms",
       {},
       {began(1, 100, 100, -8 * tick64), ended(1, 0, {click(1), feedback(Feedback::click)}), began(1, 100, 100, 0.4),
        modeIs(Mode::armed), ended(1, 0.5, {click(2), feedback(Feedback::click)})}},
      {"a touch 0.406 s after the last tap does not arm",
       {},
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 8 * tick64 + 26 * tick64), modeIs(Mode::pointer),
                                ended(1, 40 * tick64, {click(1), feedback(Feedback::click)})})},
      {"a touch longer than 0.25 s is no tap",
       {},
       {began(1, 100, 100, 0), ended(1, 17 * tick64), modeIs(Mode::idle), noLastTap()}},
      {"travel beyond 10 points is no tap",
       {},
       // Back at the start when it lifts, on the last moment a tap may take: travel is the farthest.
       {began(1, 100, 100, 0), moved(1, 111, 100, tick64, {pointer(11, 0)}),
        moved(1, 100, 100, 16 * tick64, {pointer(-11.026048, 0)}), ended(1, 16 * tick64), noLastTap()}},
      {"a tap may last exactly 0.25 s",
       {},
       {began(1, 100, 100, 0), moved(1, 106, 108, tick64, {pointer(6, 8)}),
        ended(1, 16 * tick64, {click(1), feedback(Feedback::click)})}},
      {"a cancelled tap clicks nothing and forgets the last tap",
       {},
       concat(tapAt(100, 100, 0, 1), std::vector<Step>{began(1, 100, 100, 16 * tick64),
                                                      cancelled(1, 20 * tick64), noLastTap(),
                                                      began(1, 100, 100, 24 * tick64), modeIs(Mode::pointer)})},
      {"two-finger tap is a right click at the last lift",
       {},
       {began(1, 100, 100, 0), began(2, 150, 100, tick64), modeIs(Mode::two), ended(1, 8 * tick64),
        ended(2, 12 * tick64, {rightClick(), feedback(Feedback::click)}), modeIs(Mode::idle), noLastTap()}},
      {"a cancelled two-finger tap clicks nothing",
       {},
       {began(1, 100, 100, 0), began(2, 150, 100, tick64), ended(1, 8 * tick64), cancelled(2, 12 * tick64),
        modeIs(Mode::idle)}},
      {"a two-finger tap may last exactly 0.35 s",
       {},
       {began(1, 100, 100, 0), began(2, 150, 100, tick64), ended(1, 8 * tick64),
        ended(2, 0.35, {rightClick(), feedback(Feedback::click)})}},
      {"a two-finger tap longer than 0.35 s clicks nothing",
       {},
       {began(1, 100, 100, 0), began(2, 150, 100, tick64), ended(1, 8 * tick64), ended(2, 23 * tick64)}},
      {"a two-finger tap clears the last tap",
       {},
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 16 * tick64), began(2, 150, 100, 16 * tick64),
                                ended(1, 20 * tick64), ended(2, 20 * tick64, {rightClick(), feedback(Feedback::click)}),
                                noLastTap()})},
  });
}

// Pointer motion is held until it exceeds 2 points and then comes out whole, so no distance is
// lost. An armed touch holds motion too and turns into a drag in one of two ways: a tick after
// 0.25 s of rest, or travel beyond 10 points. At (6, 8) it is exactly 10 points away and still
// armed; at (6, 9) it is about 10.8 away and drags. The button press must come before the held
// motion, or the pointer would move off the item before grabbing it.
TEST(PadGesturesTest, PointerAndDrag) {
  // The expected accelerated amounts fit the gain 1 + 2u²(3 - 2u) with u = speed - 0.2, the speed
  // in points per millisecond. At speed 1, u is 0.8 and the gain 2.792, so (30, 40) becomes
  // (83.76, 111.68). At speed 0.64, u is 0.44 and the gain 1.820864, so (3, 4) becomes (5.462592,
  // 7.283456). Held motion uses the gain at rest instead: 11 points at gain 2.5 give 27.5.
  runAll({
      {"motion of exactly the dead zone is still held back",
       {},
       {began(1, 100, 100, 0), moved(1, 102, 100, tick64), moved(1, 102.25, 100, 2 * tick64, {pointer(2.25, 0)})}},
      {"the dead zone holds motion back, then the first output carries all of it",
       {},
       {began(1, 100, 100, 0), moved(1, 101.5, 100, tick64), moved(1, 102.5, 100, 2 * tick64, {pointer(2.5, 0)}),
        // 50 points in 0.219 s counts as 50 points in 0.05 s: 1 point per millisecond, gain 2.792.
        moved(1, 132.5, 140, 16 * tick64, {pointer(83.76, 111.68)}), ended(1, 32 * tick64), noLastTap()}},
      {"a pointer step that accelerates to nothing outputs nothing",
       {},
       {began(1, 100, 100, 0), moved(1, 103, 100, tick64, {pointer(3, 0)}), moved(1, 103, 100, 2 * tick64)}},
      {"an armed touch resting 0.25 s starts a drag without pointer motion",
       {},
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 16 * tick64), tick(16 * tick64 + 15 * tick64),
                                tick(32 * tick64, {button(true), feedback(Feedback::grab)}), modeIs(Mode::drag),
                                noLastTap(), wantsTicksIs(false), tick(40 * tick64),
                                moved(1, 103, 104, 33 * tick64, {pointer(3, 4)}),
                                // 5 points in 1/128 s: 0.64 points per millisecond.
                                moved(1, 106, 108, 33 * tick64 + 1.0 / 128, {pointer(5.462592, 7.283456)}),
                                ended(1, 48 * tick64, {button(false)}), modeIs(Mode::idle), noLastTap()})},
      {"an armed touch 10 points from where it went down is not yet a drag",
       {},
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 16 * tick64), moved(1, 106, 108, 17 * tick64), modeIs(Mode::armed),
                                moved(1, 106, 109, 18 * tick64,
                                      {button(true), feedback(Feedback::grab), pointer(6, 9)})})},
      {"an armed touch that moves past 10 points drags at once, ending with the held motion",
       {},
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 16 * tick64), moved(1, 106, 100, 17 * tick64),
                                moved(1, 111, 100, 18 * tick64, {button(true), feedback(Feedback::grab), pointer(11, 0)}),
                                moved(1, 111, 101, 22 * tick64, {pointer(0, 1)}), cancelled(1, 23 * tick64, {button(false)}),
                                modeIs(Mode::idle)})},
      {"the held motion is scaled by the gain at rest",
       accelerated({2.5, 2, 0.2, 1.2}),
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 16 * tick64),
                                moved(1, 111, 100, 17 * tick64, {button(true), feedback(Feedback::grab), pointer(27.5, 0)}),
                                ended(1, 18 * tick64, {button(false)})})},
      {"an armed touch that moved back within 10 points still drags by resting, with nothing held",
       {},
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 16 * tick64), moved(1, 108, 100, 17 * tick64),
                                moved(1, 100, 100, 18 * tick64), tick(40 * tick64, {button(true), feedback(Feedback::grab)})})},
      {"extra fingers during a drag are ignored and the primary lift releases",
       {},
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 16 * tick64), tick(32 * tick64, {button(true), feedback(Feedback::grab)}),
                                began(2, 200, 200, 33 * tick64), began(3, 300, 200, 33 * tick64),
                                began(4, 400, 200, 33 * tick64), modeIs(Mode::drag), moved(2, 250, 250, 34 * tick64),
                                ended(2, 35 * tick64), ended(1, 36 * tick64, {button(false)}), modeIs(Mode::spent),
                                ended(3, 37 * tick64), ended(4, 37 * tick64), modeIs(Mode::idle)})},
      {"moves and ends of identifiers never begun change nothing",
       {},
       {moved(7, 1, 1, 0), ended(7, 0), modeIs(Mode::idle), began(1, 100, 100, 0), moved(9, 150, 150, tick64),
        ended(9, tick64), touchesAre(1), ended(1, 2 * tick64, {click(1), feedback(Feedback::click)})}},
  });
}

// A two-finger scroll follows the mean of both fingers, times the gain 1.5 and the scroll speed.
// In scrollStart the first finger's 6 points make a mean of 3, below the slop of 5. The second
// finger brings it to 6, which starts the phase and outputs all 6 points as 9. After that, one
// finger moving 10 points shifts the mean by 5 and gives 7.5.
TEST(PadGesturesTest, Scrolling) {
  // Two fingers 100 points apart moving down together.
  const std::vector<Step> scrollStart = {
      began(1, 100, 100, 0), began(2, 200, 100, 0), moved(1, 100, 106, tick64),
      moved(2, 200, 106, 2 * tick64, {phase(true), scroll(0, 9)}), modeIs(Mode::scroll),
      moved(1, 100, 116, 3 * tick64, {scroll(0, 7.5)}), moved(2, 200, 116, 4 * tick64, {scroll(0, 7.5)})};
  // The three amounts of scrollStart, 9 + 7.5 + 7.5, over the time from the first sample at tick 2
  // to the last at tick 4. The extra 1/120 s stands for the time the first sample itself covers;
  // without it a single sample would be divided by zero.
  const double vy = 24 / (2 * tick64 + 1.0 / 120);  // 606.3 points per second
  Settings inverted;
  inverted.invertScroll = true;
  Settings stopped;
  // Zero speed suppresses the amounts, but the phase events must still come in pairs, or the
  // receiver would be left inside a scroll that never ends.
  stopped.scrollSpeed = 0;
  Settings slow;
  // The start of the scroll gives 6 × 1.5 × 0.1 = 0.9, and 0.9 over 1/120 s is 108, under the 150
  // needed for momentum.
  slow.scrollSpeed = 0.1;  // one sample of 0.9 points: 108 points per second
  // Momentum decays by exp(-dt / 0.33). From tick 5 to tick 8, dt is 0.046875 s: the speed falls
  // from 606.3 to 526.03, and the amount is the speed lost times 0.33, about 26.49. A tick at an
  // earlier time changes nothing. In the capped row the samples sum to 459 over 0.0396 s, far
  // above 6000. In the row on old samples, the one from tick 2 is 0.125 s old at tick 10 and is
  // dropped, which leaves two samples of 7.5.
  runAll({
      {"two-finger scroll ends at one lift and glides on with momentum",
       {},
       concat(scrollStart,
              std::vector<Step>{ended(1, 5 * tick64, {phase(false)}), momentumIs(0, vy), samplesAre(0),
                                modeIs(Mode::spent), wantsTicksIs(true), ended(2, 6 * tick64), modeIs(Mode::idle),
                                momentumIs(0, vy), tick(5 * tick64), tick(8 * tick64, {scroll(0, 26.494786994154538)}),
                                momentumIs(0, 526.0285561580645), tick(4 * tick64),
                                // Far ahead the speed falls below 12: the last amount still comes.
                                tick(5.0, {scroll(0, 173.58935688075397)}), noMomentum(), wantsTicksIs(false),
                                tick(6.0)})},
      {"no momentum when the newest sample is older than 0.05 s at the lift",
       {},
       concat(scrollStart, std::vector<Step>{ended(1, 8 * tick64, {phase(false)}), noMomentum()})},
      {"no momentum after a cancelled lift",
       {},
       concat(scrollStart, std::vector<Step>{cancelled(1, 5 * tick64, {phase(false)}), noMomentum()})},
      {"no momentum below 150 points per second",
       slow,
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(1, 100, 106, tick64),
        moved(2, 200, 106, 2 * tick64, {phase(true), scroll(0, 0.9)}),
        ended(2, 3 * tick64, {phase(false)}), noMomentum()}},
      {"momentum is capped at 6000 points per second",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(1, 100, 106, tick64),
        moved(2, 200, 106, 2 * tick64, {phase(true), scroll(0, 9)}),
        moved(1, 100, 406, 3 * tick64, {scroll(0, 225)}), moved(2, 200, 406, 4 * tick64, {scroll(0, 225)}),
        ended(1, 5 * tick64, {phase(false)}), momentumIs(0, 6000)}},
      {"inverted scrolling runs every amount and the momentum the other way",
       inverted,
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(1, 100, 106, tick64),
        moved(2, 200, 106, 2 * tick64, {phase(true), scroll(0, -9)}),
        moved(1, 100, 116, 3 * tick64, {scroll(0, -7.5)}), moved(2, 200, 116, 4 * tick64, {scroll(0, -7.5)}),
        ended(1, 5 * tick64, {phase(false)}), momentumIs(0, -vy)}},
      {"scroll speed 0 still begins and ends the phase but outputs no amount or momentum",
       stopped,
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(1, 100, 106, tick64),
        moved(2, 200, 106, 2 * tick64, {phase(true)}), moved(1, 100, 116, 3 * tick64), samplesAre(0),
        ended(1, 4 * tick64, {phase(false)}), noMomentum()}},
      {"a sample exactly 0.1 s old still counts",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(2, 200, 130, 0, {phase(true), scroll(0, 22.5)}),
        moved(1, 100, 110, 0.1, {scroll(0, 7.5)}), samplesAre(2)}},
      {"samples older than 0.1 s do not count towards the lift-off speed",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(1, 100, 106, tick64),
        moved(2, 200, 106, 2 * tick64, {phase(true), scroll(0, 9)}), samplesAre(1),
        moved(1, 100, 116, 10 * tick64, {scroll(0, 7.5)}), samplesAre(1),
        moved(2, 200, 116, 11 * tick64, {scroll(0, 7.5)}), samplesAre(2),
        ended(1, 12 * tick64, {phase(false)}), momentumIs(0, 15 / (tick64 + 1.0 / 120))}},
      {"a third finger ends the scroll without momentum and waits for a swipe",
       {},
       concat(scrollStart,
              std::vector<Step>{began(3, 300, 100, 5 * tick64, {phase(false)}), modeIs(Mode::three), noMomentum(),
                                samplesAre(0), moved(3, 300, 230, 6 * tick64, {gesture(Gesture::appExpose), feedback(Feedback::gesture)}),
                                ended(1, 7 * tick64), ended(2, 7 * tick64), ended(3, 7 * tick64), noMomentum(),
                                modeIs(Mode::idle)})},
      {"a new touch stops momentum",
       {},
       concat(scrollStart,
              std::vector<Step>{ended(1, 5 * tick64, {phase(false)}), ended(2, 5 * tick64), wantsTicksIs(true),
                                began(1, 500, 500, 6 * tick64), noMomentum(), wantsTicksIs(false),
                                tick(7 * tick64)})},
      {"stopMomentum ends it without output",
       {},
       concat(scrollStart, std::vector<Step>{ended(1, 5 * tick64, {phase(false)}), stopMomentum(), noMomentum(),
                                            tick(6 * tick64)})},
  });
}

// A zoom step needs the spread to reach 1.3 times its base, or to fall to the base divided by 1.3,
// and each step makes the current spread the new base. After a zoom at 131 the next one is due at
// 170.3, so 170 points give nothing and 171 do. Going back to 140 from there is still above 171 /
// 1.3, about 131.5, and does not zoom out.
TEST(PadGesturesTest, PinchAndSwipe) {
  // Sets down three fingers at the same moment, 100 points apart, and confirms the mode before a
  // row goes on. Swipes use the mean of all three, so moving one finger by 123 points counts as
  // 41, just past the limit, and by 120 points as exactly 40, which is not enough.
  auto three = [](double t) {
    return std::vector<Step>{began(1, 100, 100, t), began(2, 200, 100, t), began(3, 300, 100, t),
                             modeIs(Mode::three)};
  };
  // Two-finger sessions have to tell a pinch from a scroll. Moving one finger 15 points outward
  // shifts the mean by 7.5, more than the scroll slop, yet the session must stay undecided; the
  // same holds for 11 points from a spread of 40. For three fingers the space switches opposite to
  // the motion: left leads to spaceRight and right to spaceLeft. Once a swipe has been sent the
  // session is spent, so further motion cannot send another.
  runAll({
      // 130 / 100 and 1 + 0.3 are the same double.
      {"a spread of exactly 1.3 times the base is a zoom step",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0),
        moved(2, 230, 100, tick64, {gesture(Gesture::zoomIn), feedback(Feedback::gesture)})}},
      {"spreading from 100 to 131 points zooms in once; the next step needs 1.3 times 131",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0),
        moved(2, 231, 100, tick64, {gesture(Gesture::zoomIn), feedback(Feedback::gesture)}), modeIs(Mode::pinch),
        moved(2, 270, 100, 2 * tick64), moved(2, 271, 100, 3 * tick64, {gesture(Gesture::zoomIn), feedback(Feedback::gesture)}),
        moved(2, 240, 100, 4 * tick64), moved(2, 240, 100, 4 * tick64),
        ended(1, 5 * tick64), modeIs(Mode::spent), ended(2, 6 * tick64), modeIs(Mode::idle)}},
      {"pinching in zooms out",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0),
        moved(2, 169, 100, tick64, {gesture(Gesture::zoomOut), feedback(Feedback::gesture)}),
        moved(2, 100 + 69 / 1.3 + 1, 100, 2 * tick64),
        moved(2, 100 + 69 / 1.3 - 1, 100, 3 * tick64, {gesture(Gesture::zoomOut), feedback(Feedback::gesture)})}},
      {"a change of spread of exactly 15 points is no pinch",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(2, 215, 100, tick64), modeIs(Mode::two)}},
      {"common motion of exactly 5 points is no scroll",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(1, 103, 104, tick64), moved(2, 203, 104, tick64),
        modeIs(Mode::two), moved(2, 203, 106, 2 * tick64, {phase(true), scroll(4.5, 7.5)})}},
      {"a change of spread below 12 points is no pinch",
       {},
       {began(1, 100, 100, 0), began(2, 140, 100, 0), moved(2, 151, 100, tick64), modeIs(Mode::two)}},
      {"three fingers 41 points to the left switch to the space on the right once",
       {},
       concat(three(0), std::vector<Step>{moved(1, 59, 100, tick64), moved(2, 159, 100, tick64),
                                          moved(3, 259, 100, tick64, {gesture(Gesture::spaceRight), feedback(Feedback::gesture)}),
                                          modeIs(Mode::spent), moved(1, 0, 100, 2 * tick64),
                                          moved(3, 100, 100, 2 * tick64)})},
      {"swipe to the right", {},
       concat(three(0), std::vector<Step>{moved(2, 323, 100, tick64, {gesture(Gesture::spaceLeft), feedback(Feedback::gesture)})})},
      {"swipe down", {},
       concat(three(0), std::vector<Step>{moved(2, 200, 223, tick64, {gesture(Gesture::appExpose), feedback(Feedback::gesture)})})},
      {"swipe up", {},
       concat(three(0), std::vector<Step>{moved(2, 200, -23, tick64, {gesture(Gesture::missionControl), feedback(Feedback::gesture)})})},
      {"mean travel of exactly 40 points is no swipe", {},
       concat(three(0), std::vector<Step>{moved(2, 80, 100, tick64), modeIs(Mode::three)})},
      {"a lift leaving two fingers ends the three-finger session",
       {},
       concat(three(0), std::vector<Step>{ended(3, tick64), modeIs(Mode::spent), moved(2, 400, 100, 2 * tick64)})},
      {"a fourth finger spends the session",
       {},
       concat(three(0), std::vector<Step>{began(4, 400, 100, tick64), modeIs(Mode::spent),
                                          moved(1, -100, 100, 2 * tick64)})},
      {"a fourth finger during a strip scroll is ignored",
       stripAt({{0, 0}, {50, 1000}}),
       {began(1, 10, 500, 0), moved(1, 10, 510, tick64, {phase(true), scroll(0, 15)}), began(2, 100, 100, tick64),
        began(3, 200, 100, tick64), began(4, 300, 100, tick64), modeIs(Mode::stripScroll),
        moved(1, 10, 520, 2 * tick64, {scroll(0, 15)}), ended(1, 3 * tick64, {phase(false)}), modeIs(Mode::spent)}},
  });
}

// A single finger in the strip scrolls vertically only. At (3, 4) it has moved exactly 5 points
// and still waits; at (3, 4.5) it starts, and the output is (0, 6.75), 4.5 × 1.5, with the
// sideways part dropped. The slop distance is not lost: a start at 6 points down gives 9. Such a
// scroll leaves momentum like a two-finger one: 9 + 15 over one tick plus 1/120 s.
TEST(PadGesturesTest, ScrollStrip) {
  // Covers x from 0 up to but not including 50 and y from 0 up to but not including 1000, as the
  // row on the right edge checks.
  const Settings withStrip = stripAt({{0, 0}, {50, 1000}});
  // In the edge row the touches lie 39 ticks, about 0.61 s, after the previous lift. That is past
  // the repeat interval, so the mode shows only whether the point is in the strip and cannot be
  // armed. The row on arming does the reverse: it touches the same spot soon after a tap and must
  // still get strip mode and a click count of 1.
  runAll({
      {"a tap in the strip clicks",
       withStrip,
       {began(1, 10, 500, 0), modeIs(Mode::strip), ended(1, 8 * tick64, {click(1), feedback(Feedback::click)})}},
      {"one finger in the strip waits for more than 5 points",
       withStrip,
       {began(1, 10, 500, 0), moved(1, 13, 504, tick64), modeIs(Mode::strip),
        moved(1, 13, 504.5, 2 * tick64, {phase(true), scroll(0, 6.75)})}},
      {"one finger in the strip scrolls after 5 points, keeping the slop distance, and glides on",
       withStrip,
       {began(1, 10, 500, 0), moved(1, 10, 504, tick64), moved(1, 12, 506, 2 * tick64, {phase(true), scroll(0, 9)}),
        moved(1, 12, 516, 3 * tick64, {scroll(0, 15)}), ended(1, 4 * tick64, {phase(false)}),
        momentumIs(0, 24 / (tick64 + 1.0 / 120)), modeIs(Mode::idle)}},
      {"the strip's right edge is outside it",
       withStrip,
       {began(1, 50, 500, 0), modeIs(Mode::pointer), ended(1, tick64, {click(1), feedback(Feedback::click)}),
        began(2, 49.999, 999.999, 40 * tick64), modeIs(Mode::strip), ended(2, 41 * tick64, {click(1), feedback(Feedback::click)}),
        began(3, 10, 1000, 80 * tick64), modeIs(Mode::pointer)}},
      {"a strip touch comes before arming",
       withStrip,
       concat(tapAt(10, 500, 0, 1), std::vector<Step>{began(1, 10, 500, 16 * tick64), modeIs(Mode::strip),
                                                     ended(1, 20 * tick64, {click(1), feedback(Feedback::click)})})},
      {"a second finger in the strip makes two fingers",
       withStrip,
       {began(1, 10, 500, 0), began(2, 100, 500, 0), modeIs(Mode::two)}},
      {"an empty or inverted strip holds nothing",
       stripAt({{50, 0}, {-50, 0}}),
       {began(1, 10, 0, 0), modeIs(Mode::pointer)}},
  });
}

// Two different rules are tested. A touch, move or tick with an unusable time or point has no
// effect at all. A lift must release its finger whatever its time is, or a drag would keep the
// button down and a scroll would never end its phase; only the extras that depend on time, the
// click and the momentum, are left out.
TEST(PadGesturesTest, BadInputIsIgnoredOrReleased) {
  Settings nanScrollSpeed;
  // NaN fails every ordinary comparison, so it can slip past a test such as "speed is not above
  // zero". The row expects no amounts and no momentum, but still both phase events.
  nanScrollSpeed.scrollSpeed = nan;
  // The difference between -1e308 and 1e308 overflows to infinity, although both points are
  // finite. The jump is discarded but the position is still taken over: the next moves of 1 and 2
  // points add up to (0, 3). In the scroll row the mean of -5e307 times 1.5 is still finite and is
  // stored, but dividing the sum by about 0.024 s overflows. In the first row the ignored moves
  // leave no trace, so the full 3 points from 100 to 103 come out.
  runAll({
      {"a touch at a non-finite point or time is ignored",
       {},
       {began(1, nan, 100, 0), began(1, 100, inf, 0), began(1, 100, 100, nan), began(1, 100, 100, -inf),
        touchesAre(0), modeIs(Mode::idle), began(1, 100, 100, 0), moved(1, nan, 100, tick64),
        moved(1, 100, -inf, tick64), moved(1, 101, 100, inf), moved(1, 103, 100, 2 * tick64, {pointer(3, 0)})}},
      {"an end without a usable time releases everything but clicks nothing",
       {},
       {began(1, 100, 100, 0), ended(1, nan), modeIs(Mode::idle), noLastTap(), tick(inf), tick(nan)}},
      {"an end without a usable time ends a drag",
       {},
       concat(tapAt(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 16 * tick64), tick(32 * tick64, {button(true), feedback(Feedback::grab)}),
                                ended(1, inf, {button(false)}), modeIs(Mode::idle)})},
      {"an end without a usable time gives no momentum",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(2, 200, 130, tick64, {phase(true), scroll(0, 22.5)}),
        ended(2, nan, {phase(false)}), noMomentum()}},
      {"a finite jump too large to subtract outputs nothing and forgets the held motion",
       {},
       {began(1, -1e308, 0, 0), moved(1, 1e308, 0, tick64), moved(1, 1e308, 1, 2 * tick64),
        moved(1, 1e308, 3, 3 * tick64, {pointer(0, 3)}), moved(1, -1e308, 3, 4 * tick64)}},
      {"a jump too large to subtract during a scroll outputs no amount and stores no sample",
       {},
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(2, 200, 130, tick64, {phase(true), scroll(0, 22.5)}),
        moved(1, 100, -1e308, 2 * tick64, {scroll(0, -7.5e307)}), samplesAre(2), moved(1, 100, 1e308, 3 * tick64),
        samplesAre(2),
        // The samples sum to a speed too large for a double: no momentum rather than an infinite one.
        ended(1, 4 * tick64, {phase(false)}), noMomentum()}},
      {"a two-finger start too large to measure is neither scroll nor pinch",
       {},
       {began(1, 100, -1e308, 0), began(2, 200, -1e308, 0), moved(2, 200, 1e308, tick64), modeIs(Mode::two)}},
      {"a NaN scroll speed outputs no amount but keeps the phase balanced",
       nanScrollSpeed,
       {began(1, 100, 100, 0), began(2, 200, 100, 0), moved(2, 200, 130, tick64, {phase(true)}),
        moved(1, 100, 130, 2 * tick64), ended(1, 3 * tick64, {phase(false)}), noMomentum()}},
      {"a repeated touch of a held identifier replaces its track",
       {},
       {began(1, 100, 100, 0), began(1, 300, 300, tick64), touchesAre(1), modeIs(Mode::pointer),
        moved(1, 301, 300, 2 * tick64), moved(1, 303, 300, 3 * tick64, {pointer(3, 0)})}},
  });
}

TEST(PadGesturesTest, TracksAtMostThirtyTwoTouches) {
  PadGestures pad(checkAcceleration, 1, false, std::nullopt);
  // The identifiers run from -100 to 117 in steps of 7, so negative and non-consecutive values are
  // covered and 1000 is free for the extra finger.
  for (std::int64_t id = 0; id < 32; ++id) pad.touchBegan(id * 7 - 100, {double(id), 0}, 0);
  EXPECT_EQ(pad.touchCount(), 32u);
  EXPECT_EQ(pad.mode(), Mode::spent);
  // The table is full, so the new finger is refused without output. Its later move and lift then
  // refer to an unknown identifier and must not disturb the 32 that are held.
  EXPECT_TRUE(pad.touchBegan(1000, {1, 1}, tick64).empty());
  EXPECT_EQ(pad.touchCount(), 32u);
  EXPECT_TRUE(pad.touchMoved(1000, {5, 5}, tick64).empty());
  EXPECT_TRUE(pad.touchEnded(1000, false, tick64).empty());
  EXPECT_EQ(pad.touchCount(), 32u);
  // A held identifier is still taken again.
  pad.touchBegan(-100, {3, 3}, tick64);
  EXPECT_EQ(pad.touchCount(), 32u);
  // Each held finger has to be released by its own identifier. Only the last lift takes the mode
  // from spent back to idle, which shows that the refused touch left nothing behind.
  for (std::int64_t id = 0; id < 32; ++id) pad.touchEnded(id * 7 - 100, false, 2 * tick64);
  EXPECT_EQ(pad.touchCount(), 0u);
  EXPECT_EQ(pad.mode(), Mode::idle);
}

TEST(PadGesturesTest, KeepsAtMostSixtyFourSamples) {
  // A clock that stands still keeps every sample inside the 0.1 s window.
  PadGestures pad(checkAcceleration, 1, false, std::nullopt);
  pad.touchBegan(1, {100, 100}, 0);
  pad.touchBegan(2, {200, 100}, 0);
  // Two outputs are expected, the start of the phase and the first amount. The test stops if they
  // do not come, as the loop below relies on a running scroll.
  ASSERT_EQ(pad.touchMoved(2, {200, 130}, 0).size(), 2u);
  for (int i = 1; i <= 200; ++i) {
    // The first pass moves the finger 31 points, from 100 to 131, and each later one a single
    // point. The larger early samples are among the oldest and must be pushed out; if they were
    // kept, the speed below would be too high.
    const auto out = pad.touchMoved(1, {100, 130.0 + i}, 0);
    ASSERT_EQ(out.size(), 1u);
  }
  EXPECT_EQ(pad.sampleCount(), PadGestures::maxSamples);
  // The lift-off speed comes from the newest 64 only: 64 samples of 0.75 points in 1/120 s.
  pad.touchEnded(1, false, 0);
  // Stops the test when there is no momentum, since the next line dereferences the optional.
  ASSERT_TRUE(pad.momentum());
  // One point of one finger is a mean of 0.5, times 1.5 gives 0.75; 64 of these make 48, and 48 ×
  // 120 is 5760. That is below the cap of 6000, so the cap cannot hide a wrong number of samples:
  // 65 of them would give 5850.
  EXPECT_NEAR(pad.momentum()->vy, 5760, 1e-9);
}

}  // namespace
}  // namespace qx
