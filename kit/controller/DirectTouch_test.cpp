#include "kit/controller/DirectTouch.hpp"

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
using Out = DirectTouch::Output;
using State = DirectTouch::State;
using Feedback = PadGestures::Feedback;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double tick64 = 1.0 / 64;  // times are multiples of 1/64 s, exact in binary

Out pointerAt(std::uint16_t x, std::uint16_t y) { return DirectTouch::EventOutput{PointerAtEvent{x, y}}; }
Out button(bool down) { return DirectTouch::EventOutput{ButtonEvent{MouseButton::left, down}}; }
Out click(int count) { return DirectTouch::EventOutput{ClickEvent{MouseButton::left, std::uint8_t(count)}}; }
Out rightClick() { return DirectTouch::EventOutput{ClickEvent{MouseButton::right, 1}}; }
Out feedback(Feedback f) { return DirectTouch::FeedbackOutput{f}; }

using Check = std::function<std::string(const DirectTouch&)>;

// The view shows the picture at one pointer unit per point, so a location's position is itself.
struct Step {
  enum class Kind { began, moved, ended, checkHold, abandon, reset, check } kind;
  std::int64_t id = 0;
  Point p;
  double t = 0;
  bool cancelled = false;
  std::vector<Out> expect;
  Check check;
};

Step began(std::int64_t id, double x, double y, double t, std::vector<Out> expect) {
  return {Step::Kind::began, id, {x, y}, t, false, std::move(expect), {}};
}
Step moved(std::int64_t id, double x, double y, std::vector<Out> expect = {}) {
  return {Step::Kind::moved, id, {x, y}, 0, false, std::move(expect), {}};
}
Step ended(std::int64_t id, double x, double y, double t, std::vector<Out> expect = {}) {
  return {Step::Kind::ended, id, {x, y}, t, false, std::move(expect), {}};
}
Step cancelled(std::int64_t id, double x, double y, double t, std::vector<Out> expect = {}) {
  return {Step::Kind::ended, id, {x, y}, t, true, std::move(expect), {}};
}
Step checkHold(double t, std::vector<Out> expect = {}) {
  return {Step::Kind::checkHold, 0, {}, t, false, std::move(expect), {}};
}
Step abandon(std::vector<Out> expect = {}) { return {Step::Kind::abandon, 0, {}, 0, false, std::move(expect), {}}; }
Step reset(std::vector<Out> expect = {}) { return {Step::Kind::reset, 0, {}, 0, false, std::move(expect), {}}; }

const char* text(State s) {
  static const char* const names[] = {"idle", "down", "dragging", "spent"};
  return names[static_cast<int>(s)];
}

Step stateIs(State s) {
  return {Step::Kind::check, 0, {}, 0, false, {}, [s](const DirectTouch& d) {
            return d.state() == s ? std::string() : std::string("state ") + text(d.state()) + ", expected " + text(s);
          }};
}
Step touchesAre(std::size_t n) {
  return {Step::Kind::check, 0, {}, 0, false, {}, [n](const DirectTouch& d) {
            return d.touchCount() == n ? std::string() : "touches " + std::to_string(d.touchCount());
          }};
}
Step noLastTap() {
  return {Step::Kind::check, 0, {}, 0, false, {},
          [](const DirectTouch& d) { return d.lastTap() ? "a last tap is kept" : std::string(); }};
}

PointerCoordinates positionOf(Point p) {
  auto axis = [](double v) { return std::isfinite(v) ? static_cast<std::uint16_t>(v) : std::uint16_t{0}; };
  return {axis(p.x), axis(p.y)};
}

std::string text(const Step& s) {
  std::ostringstream o;
  switch (s.kind) {
    case Step::Kind::began: o << "began(" << s.id << ", (" << s.p.x << ", " << s.p.y << "), t " << s.t << ")"; break;
    case Step::Kind::moved: o << "moved(" << s.id << ", (" << s.p.x << ", " << s.p.y << "))"; break;
    case Step::Kind::ended:
      o << (s.cancelled ? "cancelled(" : "ended(") << s.id << ", (" << s.p.x << ", " << s.p.y << "), t " << s.t << ")";
      break;
    case Step::Kind::checkHold: o << "checkHold(" << s.t << ")"; break;
    case Step::Kind::abandon: o << "abandon()"; break;
    case Step::Kind::reset: o << "reset()"; break;
    case Step::Kind::check: o << "check"; break;
  }
  return o.str();
}

struct Row {
  const char* name;
  std::vector<Step> steps;
};

void run(const Row& row) {
  DirectTouch touch;
  for (std::size_t i = 0; i < row.steps.size(); ++i) {
    const Step& step = row.steps[i];
    std::vector<Out> got;
    const PointerCoordinates position = positionOf(step.p);
    switch (step.kind) {
      case Step::Kind::began: got = touch.touchBegan(step.id, position, step.p, step.t); break;
      case Step::Kind::moved: got = touch.touchMoved(step.id, position, step.p); break;
      case Step::Kind::ended: got = touch.touchEnded(step.id, position, step.cancelled, step.p, step.t); break;
      case Step::Kind::checkHold: got = touch.checkHold(step.t); break;
      case Step::Kind::abandon: got = touch.abandon(); break;
      case Step::Kind::reset: got = touch.reset(); break;
      case Step::Kind::check: {
        const std::string problem = step.check(touch);
        if (!problem.empty()) ADD_FAILURE() << row.name << ", step " << i << ": " << problem;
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

std::vector<Step> tap(double x, double y, double t, int count) {
  return {began(1, x, y, t, {pointerAt(std::uint16_t(x), std::uint16_t(y))}),
          ended(1, x, y, t + 8 * tick64, {click(count), feedback(Feedback::click)})};
}

// Touch at (100, 100) and drag 11 points to the right.
std::vector<Step> dragFrom(double t) {
  return {began(1, 100, 100, t, {pointerAt(100, 100)}), moved(1, 110, 100),
          moved(1, 111, 100, {button(true), feedback(Feedback::grab), pointerAt(111, 100)}), stateIs(State::dragging)};
}

template <class... Parts>
std::vector<Step> concat(Parts&&... parts) {
  std::vector<Step> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

TEST(DirectTouchTest, StartsIdleWithTheDocumentedTuning) {
  const DirectTouch touch;
  EXPECT_EQ(touch.tuning, (DirectTouch::Tuning{0.3, 10, 0.5, 0.4, 40}));
  EXPECT_EQ(touch.state(), State::idle);
  EXPECT_EQ(touch.touchCount(), 0u);
  EXPECT_FALSE(touch.primary());
  EXPECT_EQ(touch.start(), (Point{0, 0}));
  EXPECT_EQ(touch.startTime(), 0);
  EXPECT_FALSE(touch.lastTap());
}

TEST(DirectTouchTest, TapsAndRepeats) {
  runAll({
      {"a tap points at the touch and clicks at the lift",
       {began(1, 100, 200, 0, {pointerAt(100, 200)}), stateIs(State::down),
        moved(1, 105, 205),  // within the slop: the pointer stays
        ended(1, 107, 207, 8 * tick64, {click(1), feedback(Feedback::click)}), stateIs(State::idle)}},
      {"repeated taps count up to three and stay there",
       concat(tap(100, 100, 0, 1), tap(100, 100, 16 * tick64, 2), tap(100, 100, 32 * tick64, 3),
              tap(100, 100, 48 * tick64, 3))},
      {"a tap may last exactly 0.3 s",
       {began(1, 100, 100, 0, {pointerAt(100, 100)}), ended(1, 100, 100, 0.3, {click(1), feedback(Feedback::click)})}},
      {"a touch of 0.31 s gives nothing and resets the count",
       concat(tap(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 8 * tick64, {pointerAt(100, 100)}), ended(1, 100, 100, 28 * tick64),
                                noLastTap(),
                                // Lifted 0.328 s after the first tap: without the reset a double click.
                                began(1, 100, 100, 28 * tick64, {pointerAt(100, 100)}),
                                ended(1, 100, 100, 29 * tick64, {click(1), feedback(Feedback::click)})})},
      {"a repeat 40 points away counts, 41 points away does not",
       concat(tap(100, 100, 0, 1), tap(140, 100, 16 * tick64, 2), tap(181, 100, 32 * tick64, 1))},
      {"a repeat lifted exactly 0.4 s after the previous lift still counts",
       concat(tap(100, 100, -8 * tick64, 1),
              std::vector<Step>{began(1, 100, 100, 0.3, {pointerAt(100, 100)}),
                                ended(1, 100, 100, 0.4, {click(2), feedback(Feedback::click)})})},
      {"a repeat more than 0.4 s after the previous lift starts again at 1",
       concat(tap(100, 100, 0, 1), tap(100, 100, 8 * tick64 + 20 * tick64, 1))},
      {"a lift of another finger than the primary one outputs nothing",
       {began(1, 100, 100, 0, {pointerAt(100, 100)}), began(2, 300, 300, tick64, {}), stateIs(State::spent),
        noLastTap(), ended(2, 300, 300, 2 * tick64), stateIs(State::spent), ended(1, 100, 100, 3 * tick64),
        stateIs(State::idle)}},
      {"a cancelled resting lift outputs nothing and clears the count",
       concat(tap(100, 100, 0, 1),
              std::vector<Step>{began(1, 100, 100, 8 * tick64, {pointerAt(100, 100)}),
                                cancelled(1, 100, 100, 10 * tick64), noLastTap(), stateIs(State::idle)},
              tap(100, 100, 12 * tick64, 1))},
      {"moves and ends of unknown identifiers change nothing",
       {moved(5, 100, 100), ended(5, 100, 100, 0), stateIs(State::idle),
        began(1, 100, 100, 0, {pointerAt(100, 100)}), moved(2, 300, 300), ended(2, 300, 300, tick64),
        stateIs(State::down), touchesAre(1), ended(1, 100, 100, 2 * tick64, {click(1), feedback(Feedback::click)})}},
  });
}

TEST(DirectTouchTest, DragsAndHolds) {
  runAll({
      {"moving 11 points drags from where the finger went down",
       concat(dragFrom(0), std::vector<Step>{moved(1, 150, 120, {pointerAt(150, 120)}), noLastTap(),
                                            ended(1, 160, 125, 2.0, {pointerAt(160, 125), button(false)}),
                                            stateIs(State::idle), noLastTap()})},
      {"a drag clears the count of earlier taps",
       concat(tap(100, 100, 0, 1), dragFrom(8 * tick64),
              std::vector<Step>{ended(1, 111, 100, 10 * tick64, {pointerAt(111, 100), button(false)})},
              tap(100, 100, 12 * tick64, 1))},
      {"a cancelled drag lift only releases the button",
       concat(dragFrom(0), std::vector<Step>{cancelled(1, 130, 100, tick64, {button(false)}), stateIs(State::idle)})},
      {"a second finger during a drag releases at once, then nothing until all lift",
       concat(dragFrom(0),
              std::vector<Step>{began(2, 300, 300, tick64, {button(false)}), stateIs(State::spent),
                                moved(1, 200, 200), moved(2, 310, 300), ended(1, 200, 200, 2 * tick64),
                                stateIs(State::spent), began(3, 10, 10, 3 * tick64, {}), ended(2, 310, 300, 4 * tick64),
                                ended(3, 10, 10, 4 * tick64), stateIs(State::idle),
                                began(1, 5, 5, 5 * tick64, {pointerAt(5, 5)})})},
      {"resting 0.5 s gives a right click, then silence",
       {began(1, 100, 100, 0, {pointerAt(100, 100)}), checkHold(-1), checkHold(31 * tick64), stateIs(State::down),
        checkHold(32 * tick64, {rightClick(), feedback(Feedback::click)}), stateIs(State::spent), noLastTap(),
        checkHold(40 * tick64), moved(1, 200, 200), ended(1, 200, 200, 48 * tick64), stateIs(State::idle)}},
      {"the hold only counts while resting",
       concat(dragFrom(0), std::vector<Step>{checkHold(5), ended(1, 111, 100, 6, {pointerAt(111, 100), button(false)})})},
  });
}

TEST(DirectTouchTest, AbandonAndReset) {
  runAll({
      {"abandon from idle", {abandon(), stateIs(State::idle)}},
      {"abandon while resting keeps the finger but ends the gesture",
       {began(1, 100, 100, 0, {pointerAt(100, 100)}), abandon(), stateIs(State::spent), touchesAre(1),
        moved(1, 200, 200), checkHold(1), ended(1, 200, 200, tick64), stateIs(State::idle)}},
      {"abandon during a drag releases the button once",
       concat(dragFrom(0), std::vector<Step>{abandon({button(false)}), stateIs(State::spent), abandon(),
                                            moved(1, 200, 200), ended(1, 200, 200, tick64), stateIs(State::idle)})},
      {"abandon clears the count", concat(tap(100, 100, 0, 1), std::vector<Step>{abandon(), noLastTap()})},
      {"reset from idle", {reset(), stateIs(State::idle)}},
      {"reset while resting forgets the finger",
       {began(1, 100, 100, 0, {pointerAt(100, 100)}), reset(), stateIs(State::idle), touchesAre(0),
        moved(1, 200, 200), ended(1, 200, 200, tick64), began(2, 5, 5, 2 * tick64, {pointerAt(5, 5)})}},
      {"reset during a drag releases the button",
       concat(dragFrom(0), std::vector<Step>{reset({button(false)}), stateIs(State::idle), touchesAre(0),
                                            moved(1, 200, 200), ended(1, 200, 200, tick64)})},
      {"reset when spent",
       {began(1, 100, 100, 0, {pointerAt(100, 100)}), began(2, 300, 300, 0, {}), reset(), stateIs(State::idle),
        touchesAre(0)}},
  });
}

TEST(DirectTouchTest, BadInputNeverLeavesTheButtonHeld) {
  runAll({
      {"the dragging finger touching again releases, then points",
       concat(dragFrom(0),
              std::vector<Step>{began(1, 300, 300, tick64, {button(false), pointerAt(300, 300)}), stateIs(State::down),
                                touchesAre(1), ended(1, 300, 300, 2 * tick64, {click(1), feedback(Feedback::click)}),
                                stateIs(State::idle)})},
      {"the dragging finger touching again can drag again",
       concat(dragFrom(0),
              std::vector<Step>{began(1, 300, 300, tick64, {button(false), pointerAt(300, 300)}),
                                moved(1, 320, 300, {button(true), feedback(Feedback::grab), pointerAt(320, 300)}),
                                ended(1, 320, 300, 2 * tick64, {pointerAt(320, 300), button(false)})})},
      {"a resting finger touching again starts over",
       {began(1, 100, 100, 0, {pointerAt(100, 100)}), began(1, 120, 100, 16 * tick64, {pointerAt(120, 100)}),
        checkHold(47 * tick64), checkHold(48 * tick64, {rightClick(), feedback(Feedback::click)})}},
      {"touches at a non-finite place or time are ignored",
       {began(1, nan, 100, 0, {}), began(1, 100, inf, 0, {}), began(1, 100, 100, nan, {}), touchesAre(0),
        stateIs(State::idle), began(1, 100, 100, 0, {pointerAt(100, 100)}), moved(1, nan, nan), moved(1, -inf, 100),
        stateIs(State::down), checkHold(nan), checkHold(inf), stateIs(State::down),
        ended(1, 100, 100, tick64, {click(1), feedback(Feedback::click)})}},
      {"a lift at a non-finite place or time counts as cancelled",
       concat(std::vector<Step>{began(1, 100, 100, 0, {pointerAt(100, 100)}), ended(1, nan, 100, tick64),
                                stateIs(State::idle), began(1, 100, 100, 0, {pointerAt(100, 100)}),
                                ended(1, 100, 100, inf), stateIs(State::idle)},
              dragFrom(2 * tick64), std::vector<Step>{ended(1, 111, nan, 3 * tick64, {button(false)})})},
  });
}

TEST(DirectTouchTest, TracksAtMostThirtyTwoTouches) {
  DirectTouch touch;
  for (std::int64_t id = 0; id < 32; ++id) touch.touchBegan(id, {1, 1}, {1, 1}, 0);
  EXPECT_EQ(touch.touchCount(), 32u);
  EXPECT_TRUE(touch.touchBegan(32, {1, 1}, {1, 1}, 0).empty());
  EXPECT_EQ(touch.touchCount(), 32u);
  EXPECT_TRUE(touch.touchEnded(32, {1, 1}, false, {1, 1}, 0).empty());
  EXPECT_EQ(touch.touchCount(), 32u);
  touch.touchBegan(5, {1, 1}, {1, 1}, 0);  // held already: no new slot needed
  EXPECT_EQ(touch.touchCount(), 32u);
  for (std::int64_t id = 0; id < 32; ++id) touch.touchEnded(id, {1, 1}, false, {1, 1}, tick64);
  EXPECT_EQ(touch.touchCount(), 0u);
  EXPECT_EQ(touch.state(), State::idle);
}

}  // namespace
}  // namespace qx
