/*
 * Drives EventSink against a simulated desktop and compares the exact events it posts. Desk
 * supplies the clock, pointer, displays, layout and clipboard through the sink's providers, and a
 * RecordingPoster keeps what comes out. A typical test builds a Desk, makes a sink from it,
 * applies input and checks what take() returns; many do so once per row of a table, with a fresh
 * Desk so that no held state leaks between rows. Time moves only when a test changes now, which
 * decides whether the sink trusts its last posted point or reads the pointer again.
 */
#include "kit/media/EventSink.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/RecordingPoster.hpp"

namespace qx {
namespace {

using testing::RecordingPoster;
using Events = std::vector<PostedEvent>;

constexpr std::uint64_t kCmd = EventFlags::command;
constexpr std::uint64_t kShift = EventFlags::shift;
constexpr std::uint64_t kCtrl = EventFlags::control;
constexpr std::uint64_t kOpt = EventFlags::option;
constexpr std::uint64_t kFn = EventFlags::function;
// Arrow keys are expected with both bits, which the sink adds to the key events but not to the
// modifier events around them.
constexpr std::uint64_t kArrow = EventFlags::function | EventFlags::numericPad;

PostedEvent keyDown(std::uint16_t code, std::uint64_t flags = 0) { return PostedKey{code, true, flags}; }
PostedEvent keyUp(std::uint16_t code, std::uint64_t flags = 0) { return PostedKey{code, false, flags}; }
// The flags are the state after the change: pressing shift while command is down expects both
// bits, and releasing it expects command alone.
PostedEvent flagsDown(std::uint16_t code, std::uint64_t flags) { return PostedFlags{code, true, flags}; }
PostedEvent flagsUp(std::uint16_t code, std::uint64_t flags) { return PostedFlags{code, false, flags}; }
PostedEvent textDown(std::string t) { return PostedText{true, std::move(t)}; }
PostedEvent textUp(std::string t) { return PostedText{false, std::move(t)}; }
// An empty click means the event has no click state at all, as for a plain move, which differs
// from a count of 0.
PostedEvent mouse(std::uint32_t type, Point p, std::uint8_t button, std::optional<std::int64_t> click,
                  std::int64_t dx = 0, std::int64_t dy = 0, std::uint64_t flags = 0) {
  PostedMouse m;
  m.type = type;
  m.point = p;
  m.button = button;
  m.clickState = click;
  m.deltaX = dx;
  m.deltaY = dy;
  m.flags = flags;
  return m;
}
// wheel1 is the vertical amount and wheel2 the horizontal one, the reverse of the x, y order that
// scroll() takes.
PostedEvent scrollEvent(std::int32_t wheel1, std::int32_t wheel2, std::optional<std::int64_t> phase,
                        std::optional<std::int64_t> momentum, std::uint64_t flags = 0) {
  PostedScroll s;
  s.wheel1 = wheel1;
  s.wheel2 = wheel2;
  s.scrollPhase = phase;
  s.momentumPhase = momentum;
  s.flags = flags;
  return s;
}

// A desktop of our own: a settable clock, pointer, displays, layout and clipboard.
struct Desk {
  // Shared with the sink, so the recording can still be read after the sink has been destroyed.
  std::shared_ptr<RecordingPoster> poster = std::make_shared<RecordingPoster>();
  double now = 1000;
  Point location{500, 400};
  std::vector<Rect> rects{Rect{{0, 0}, {1920, 1080}}};
  // Looked up by displayRect alone. It is separate from rects, so a test can make a chosen display
  // vanish while the list stays as it was.
  std::map<std::uint32_t, Rect> byId;
  std::uint64_t displayGeneration = 0;
  // Counts calls of the display provider, which is how the tests tell a cached list from one read
  // again.
  int displayReads = 0;
  bool withLayout = false;
  std::optional<KeyMap::Layout> layout;
  std::uint64_t layoutGeneration = 0;
  int layoutReads = 0;
  bool natural = true;
  std::optional<std::string> clipboard;

  // The lambdas capture this Desk, so it must stay where it is and outlive the sink. Tests declare
  // it first, which destroys it last; the sink's destructor still calls these providers when a
  // button is held.
  std::unique_ptr<EventSink> sink(EventSink::Settings settings = {}) {
    EventSink::Providers p;
    p.location = [this] { return location; };
    p.displayRects = [this] {
      ++displayReads;
      return rects;
    };
    p.displayRect = [this](std::uint32_t id) -> std::optional<Rect> {
      auto it = byId.find(id);
      if (it == byId.end()) return std::nullopt;
      return it->second;
    };
    p.displayGeneration = [this] { return displayGeneration; };
    // Decided when the sink is made: withLayout must be set before sink() is called, or the sink
    // has no layout provider and uses the built-in map.
    if (withLayout) {
      p.layout = [this] {
        ++layoutReads;
        return layout;
      };
      p.layoutGeneration = [this] { return layoutGeneration; };
    }
    p.now = [this] { return now; };
    p.naturalScrolling = [this] { return natural; };
    p.pasteboardSet = [this](const std::string& t) { clipboard = t; };
    p.pasteboardGet = [this] { return clipboard; };
    return std::make_unique<EventSink>(poster, std::move(p), std::move(settings));
  }
  // Empties the recording as it reads, so each call returns just what was posted since the one
  // before.
  Events take() {
    Events e = poster->events();
    poster->clear();
    return e;
  }
};

// --- buttons ---------------------------------------------------------------------------------

TEST(EventSinkButtons, ClickCountsFollowTimeDistanceAndButton) {
  // Each step presses and releases at one instant, offset from second 1000. The gap the sink
  // measures, from release to next press, is therefore the difference between two steps.
  struct Step {
    double at;
    Point where;
    MouseButton button;
    std::int64_t expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Both limits are inclusive, so a gap of 0.5 s at 4 points still counts as a double click. In
  // the first row the steps are 3 and then 2 points apart; distance is taken from the previous
  // release, not from the first press.
  const Case cases[] = {
      {"three quick presses count up", {{0, {10, 10}, MouseButton::left, 1}, {0.3, {13, 10}, MouseButton::left, 2},
                                        {0.6, {13, 12}, MouseButton::left, 3}}},
      {"after the interval", {{0, {10, 10}, MouseButton::left, 1}, {0.6, {10, 10}, MouseButton::left, 1}}},
      {"exactly the interval and 4 points", {{0, {10, 10}, MouseButton::left, 1}, {0.5, {14, 10}, MouseButton::left, 2}}},
      {"five points away", {{0, {10, 10}, MouseButton::left, 1}, {0.2, {15, 10}, MouseButton::left, 1}}},
      {"another button", {{0, {10, 10}, MouseButton::left, 1}, {0.2, {10, 10}, MouseButton::right, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    auto sink = d.sink();
    for (const Step& s : c.steps) {
      d.now = 1000 + s.at;
      d.location = s.where;
      // Far enough apart in time that the pointer is read, not the last posted point.
      sink->apply(ButtonEvent{s.button, true});
      sink->apply(ButtonEvent{s.button, false});
      const Events e = d.take();
      ASSERT_EQ(e.size(), 2u);
      EXPECT_EQ(std::get<PostedMouse>(e[0]).clickState, s.expected);
      // The release must repeat the count of its own press.
      EXPECT_EQ(std::get<PostedMouse>(e[1]).clickState, s.expected);
      d.now += 0.15;
    }
  }
}

TEST(EventSinkButtons, PressAndReleaseSequences) {
  // The clock stands still in these rows, so consecutive presses are zero seconds and zero points
  // apart and count up. A count of 0 is raised to 1 and a count of 5 lowered to 3.
  const Point p{500, 400};
  struct Case {
    const char* name;
    std::vector<InputEvent> events;
    Events expected;
  };
  const Case cases[] = {
      {"click count 0 is one pair",
       {ClickEvent{MouseButton::left, 0}},
       {mouse(MouseType::leftDown, p, 0, 1), mouse(MouseType::leftUp, p, 0, 1)}},
      {"click count 5 is three pairs counting up",
       {ClickEvent{MouseButton::middle, 5}},
       {mouse(25, p, 2, 1), mouse(26, p, 2, 1), mouse(25, p, 2, 2), mouse(26, p, 2, 2), mouse(25, p, 2, 3),
        mouse(26, p, 2, 3)}},
      {"double right click",
       {ClickEvent{MouseButton::right, 2}},
       {mouse(3, p, 1, 1), mouse(4, p, 1, 1), mouse(3, p, 1, 2), mouse(4, p, 1, 2)}},
      {"a press of a held button posts nothing",
       {ButtonEvent{MouseButton::left, true}, ButtonEvent{MouseButton::left, true}},
       {mouse(1, p, 0, 1)}},
      {"a release of a button not held still posts",
       {ButtonEvent{MouseButton::right, false}},
       {mouse(4, p, 1, 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    auto sink = d.sink();
    for (const auto& e : c.events) sink->apply(e);
    // Taken while the sink is alive: its destructor would release the button still held in one row
    // and add events to the recording.
    EXPECT_EQ(d.take(), c.expected);
  }
}

TEST(EventSinkButtons, DragCarriesTheButtonAndItsCount) {
  Desk d;
  auto sink = d.sink();
  sink->apply(ClickEvent{MouseButton::left, 1});
  sink->apply(ButtonEvent{MouseButton::left, true});  // the second press of a double click
  // The amounts end in a half to show the rounding: the deltas become 4 and -3, away from zero,
  // while the point keeps its fraction at (503.5, 397.5).
  sink->move(3.5, -2.5);
  sink->move(1, 1);
  // The clock has not moved, so the release lands on the last dragged point although the pointer
  // provider still says (500, 400).
  sink->apply(ButtonEvent{MouseButton::left, false});
  const Events e = d.take();
  // Two events from the click, one from the second press, two drags and one release.
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[3], mouse(MouseType::leftDragged, {503.5, 397.5}, 0, 2, 4, -3));
  EXPECT_EQ(e[4], mouse(MouseType::leftDragged, {504.5, 398.5}, 0, 2, 1, 1));
  EXPECT_EQ(e[5], mouse(MouseType::leftUp, {504.5, 398.5}, 0, 2));
  EXPECT_EQ(sink->lastUp()->count, 2);
}

TEST(EventSinkPointer, BasePointIsTheLastPostedOneForATenthOfASecond) {
  Desk d;
  auto sink = d.sink();
  sink->move(10, 0);  // from the pointer at (500, 400)
  // Moving the simulated pointer away shows which source the sink used: the next point is (520,
  // 400) if it trusts its own last post and (10, 0) if it reads the pointer.
  d.location = {0, 0};
  d.now += 0.0999;
  sink->move(10, 0);
  d.now += 0.1;  // exactly 0.1 s after the last post: the pointer is read again
  sink->move(10, 0);
  const Events e = d.take();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(std::get<PostedMouse>(e[0]).point, (Point{510, 400}));
  EXPECT_EQ(std::get<PostedMouse>(e[1]).point, (Point{520, 400}));
  EXPECT_EQ(std::get<PostedMouse>(e[2]).point, (Point{10, 0}));
}

TEST(EventSinkPointer, MoveIsKeptOnTheNearestDisplay) {
  // Two displays with a gap between them: [0,100) and [200,300) across, both 100 high.
  struct Case {
    const char* name;
    Point wanted;
    Point expected;
  };
  // The candidates in the gap are x = 99 and x = 200. From 150.5 they are 51.5 and 49.5 away, so
  // the second display wins; from 149.5 both are 50.5 away and the earlier one is kept. Below the
  // gap at (150, 500) the vertical distance is equal, so 50 against 51 across decides.
  const Case cases[] = {
      {"inside the first", {50, 50}, {50, 50}},
      {"inside the second", {250.5, 99.5}, {250.5, 99.5}},
      {"right edge belongs to the gap", {100, 50}, {99, 50}},
      {"gap nearer the second", {150.5, 50}, {200, 50}},
      {"gap nearer the first", {149, 50}, {99, 50}},
      {"tie goes to the earlier display", {149.5, 50}, {99, 50}},
      {"above and left", {-10, -10}, {0, 0}},
      {"below and right", {400, 200}, {299, 99}},
      {"below the gap, nearer the second", {150, 500}, {200, 99}},
      {"far away", {-1e12, 1e12}, {0, 99}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    d.rects = {Rect{{0, 0}, {100, 100}}, Rect{{200, 0}, {100, 100}}};
    // Starting from the origin makes the requested motion equal to the wanted point.
    d.location = {0, 0};
    auto sink = d.sink();
    sink->move(c.wanted.x, c.wanted.y);
    const Events e = d.take();
    ASSERT_EQ(e.size(), 1u);
    const auto& m = std::get<PostedMouse>(e[0]);
    EXPECT_EQ(m.point, c.expected);
    // The deltas are the ones passed in, not the clamped movement.
    EXPECT_EQ(m.deltaX, std::llround(c.wanted.x));
  }
  // With no displays there is nothing to clamp to, so the point goes out unchanged.
  Desk none;
  none.rects.clear();
  none.location = {0, 0};
  auto sink = none.sink();
  sink->move(-5000, 7000);
  EXPECT_EQ(std::get<PostedMouse>(none.take().at(0)).point, (Point{-5000, 7000}));
}

TEST(EventSinkPointer, DisplayCacheIsRefilledWhenTheDisplaysChange) {
  Desk d;
  d.rects = {Rect{{0, 0}, {100, 100}}};
  d.location = {0, 0};
  auto sink = d.sink();
  // The cache starts empty, so this first move reads the displays even though the generation is
  // still 0.
  sink->move(150, 50);
  // A full second is past the window in which the last posted point is used, so each move starts
  // from (0, 0) again and aims at (150, 50).
  d.now += 1;
  sink->move(150, 50);
  EXPECT_EQ(d.displayReads, 1) << "read again without a change";
  // A second monitor is plugged in to the right.
  d.rects = {Rect{{0, 0}, {100, 100}}, Rect{{100, 0}, {100, 100}}};
  d.now += 1;
  sink->move(150, 50);
  EXPECT_EQ(std::get<PostedMouse>(d.take().back()).point, (Point{99, 50})) << "not refilled before the bump";
  // The counter is the sink's sole hint that its list is stale. Until it changes, the old single
  // display still clamps 150 to 99.
  ++d.displayGeneration;
  d.now += 1;
  sink->move(150, 50);
  EXPECT_EQ(d.displayReads, 2);
  EXPECT_EQ(std::get<PostedMouse>(d.take().back()).point, (Point{150, 50}));
}

TEST(EventSinkPointer, PointerAtMapsOntoTheShownDisplay) {
  Desk d;
  d.rects = {Rect{{0, 0}, {1920, 1080}}, Rect{{1920, 0}, {1280, 1024}}};
  // Display 7 is the second rectangle, so choosing it shows that the id is looked up and not used
  // as a position in the list.
  d.byId = {{7, d.rects[1]}};
  auto sink = d.sink();
  sink->apply(PointerAtEvent{0, 0});
  // The previous event left the base point at (0, 0) with no time passing, which makes the delta
  // 1919 and not 1419.
  sink->apply(PointerAtEvent{65535, 65535});
  sink->setDisplay(7);
  // Makes the sink read the pointer again, so the next delta is measured from x = 500.
  d.now += 1;
  sink->apply(PointerAtEvent{65535, 0});
  sink->apply(PointerAtEvent{32768, 32768});
  d.byId.clear();  // display 7 is gone: the first display again
  sink->apply(PointerAtEvent{65535, 65535});
  const Events e = d.take();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0], mouse(5, {0, 0}, 0, std::nullopt, -500, -400));
  EXPECT_EQ(std::get<PostedMouse>(e[1]).point, (Point{1919, 1079}));
  EXPECT_EQ(std::get<PostedMouse>(e[1]).deltaX, 1919);
  EXPECT_EQ(std::get<PostedMouse>(e[2]).point, (Point{1920 + 1279, 0}));
  EXPECT_EQ(std::get<PostedMouse>(e[2]).deltaX, 1920 + 1279 - 500) << "base point read after a second";
  // 32768 is just past the middle of the range: 32768 * 1279 / 65535 is about 639.51, and the
  // fraction is kept in the point.
  EXPECT_NEAR(std::get<PostedMouse>(e[3]).point.x, 1920 + 32768 * 1279.0 / 65535, 1e-9);
  EXPECT_EQ(std::get<PostedMouse>(e[4]).point, (Point{1919, 1079}));

  // Without any display the position has no target, so no event is posted.
  Desk empty;
  empty.rects.clear();
  auto s2 = empty.sink();
  s2->apply(PointerAtEvent{1, 1});
  EXPECT_TRUE(empty.take().empty());
}

// --- scrolling -------------------------------------------------------------------------------

TEST(EventSinkScroll, WholeUnitsCarryTheRest) {
  Desk d;
  auto sink = d.sink();
  // The sums run 0.4, 0.8, 1.2: the first two steps post nothing and the third posts a single
  // unit.
  for (int i = 0; i < 3; ++i) sink->scroll(0, 0.4, ScrollPhase::changed);
  EXPECT_EQ(d.take(), (Events{scrollEvent(1, 0, 2, std::nullopt)}));

  Desk reversed;
  // Without natural scrolling both axes change sign before they are added up, so the same steps
  // end at -1.
  reversed.natural = false;
  auto s2 = reversed.sink();
  for (int i = 0; i < 3; ++i) s2->scroll(0.4, 0.4, ScrollPhase::changed);
  EXPECT_EQ(reversed.take(), (Events{scrollEvent(-1, -1, 2, std::nullopt)}));

  // The rest is dropped only when a gesture or momentum begins.
  Desk r;
  auto s3 = r.sink();
  // The first 0.6 waits, and the ended phase brings it to 1.2 and posts 1. Began and momentumBegan
  // each drop what is left and start at 0.6, posting zero wheels. Momentum then gives 0.6 - 2.7 =
  // -2.1, which posts -2 and leaves -0.1.
  s3->scroll(0, 0.6, ScrollPhase::changed);
  s3->scroll(0, 0.6, ScrollPhase::ended);
  s3->scroll(0, 0.6, ScrollPhase::began);
  s3->scroll(0, 0.6, ScrollPhase::momentumBegan);
  s3->scroll(0, -2.7, ScrollPhase::momentum);
  EXPECT_EQ(r.take(), (Events{scrollEvent(1, 0, 4, std::nullopt), scrollEvent(0, 0, 1, std::nullopt),
                              scrollEvent(0, 0, std::nullopt, 1), scrollEvent(-2, 0, std::nullopt, 2)}));
  EXPECT_NEAR(s3->scrollRest().y, -0.1, 1e-9);
}

TEST(EventSinkScroll, PhasesSetTheirFieldsAndTheOpenGesture) {
  struct Case {
    // field99 is compared with the event's scrollPhase and field123 with its momentumPhase; no row
    // sets both. open is the phase that would close the gesture afterwards.
    ScrollPhase phase;
    bool postsWhenZero;
    std::optional<std::int64_t> field99;
    std::optional<std::int64_t> field123;
    std::optional<ScrollPhase> open;
  };
  const Case cases[] = {
      {ScrollPhase::none, false, std::nullopt, std::nullopt, std::nullopt},
      {ScrollPhase::began, true, 1, std::nullopt, ScrollPhase::ended},
      {ScrollPhase::changed, false, 2, std::nullopt, ScrollPhase::ended},
      {ScrollPhase::ended, true, 4, std::nullopt, std::nullopt},
      {ScrollPhase::momentumBegan, true, std::nullopt, 1, ScrollPhase::momentumEnded},
      {ScrollPhase::momentum, false, std::nullopt, 2, ScrollPhase::momentumEnded},
      {ScrollPhase::momentumEnded, true, std::nullopt, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.phase));
    Desk d;
    auto sink = d.sink();
    // A zero scroll separates the phases that mark a boundary, which are posted regardless, from
    // those that need a whole unit to be worth an event.
    sink->scroll(0, 0, c.phase);
    EXPECT_EQ(d.take().size(), c.postsWhenZero ? 1u : 0u);
    // Whole amounts leave no fraction behind. The vertical -5 is expected in the first wheel field
    // and the horizontal 3 in the second.
    sink->scroll(3, -5, c.phase);
    EXPECT_EQ(d.take(), (Events{scrollEvent(-5, 3, c.field99, c.field123)}));
    EXPECT_EQ(sink->openScroll(), c.open);
  }
  Desk d;
  auto sink = d.sink();
  // These events carry no distance; they open and close the gesture with zero wheels.
  sink->apply(ScrollPhaseEvent{true});
  sink->apply(ScrollPhaseEvent{false});
  EXPECT_EQ(d.take(), (Events{scrollEvent(0, 0, 1, std::nullopt), scrollEvent(0, 0, 4, std::nullopt)}));
  EXPECT_EQ(sink->openScroll(), std::nullopt);
}

// --- releaseAll ------------------------------------------------------------------------------

TEST(EventSinkRelease, LetsGoOfEverythingInOrder) {
  Desk d;
  auto sink = d.sink();
  sink->apply(ButtonEvent{MouseButton::left, true});
  // Pressed as 15, 12, 0 so that the expected order of release, 0, 12, 15, differs from the order
  // of pressing: the sink keeps held keys in a sorted set.
  sink->apply(HidKeyEvent{21, true});   // key 15 (r)
  sink->apply(HidKeyEvent{20, true});   // key 12 (q)
  sink->apply(HidKeyEvent{4, true});    // key 0 (a)
  sink->scroll(0, 0, ScrollPhase::began);
  // Too small to post, but it leaves a rest of 0.5 that releaseAll has to clear.
  sink->scroll(0, 0.5, ScrollPhase::changed);
  // Modifiers go down last here, yet the button, key and scroll releases are all expected with
  // both flags, because releaseAll lets go of modifiers after them.
  sink->apply(HidKeyEvent{227, true});  // command
  sink->apply(HidKeyEvent{225, true});  // shift
  d.poster->clear();
  const auto lastUpBefore = sink->lastUp();
  d.now += 0.01;
  sink->releaseAll();
  const Point p{500, 400};
  // Entries also record the call of releaseEverything, which events alone would not show. It has
  // to come last, after shift and command have gone up in reverse table order.
  const std::vector<RecordingPoster::Entry> expected{
      mouse(MouseType::leftUp, p, 0, 1, 0, 0, kCmd | kShift),
      keyUp(0, kCmd | kShift),
      keyUp(12, kCmd | kShift),
      keyUp(15, kCmd | kShift),
      scrollEvent(0, 0, 4, std::nullopt, kCmd | kShift),
      flagsUp(56, kCmd),
      flagsUp(55, 0),
      RecordingPoster::ReleaseEverything{},
  };
  EXPECT_EQ(d.poster->entries(), expected);
  EXPECT_TRUE(sink->held().empty());
  EXPECT_TRUE(sink->keysHeld().empty());
  EXPECT_EQ(sink->modifiersDown(), 0u);
  EXPECT_EQ(sink->openScroll(), std::nullopt);
  EXPECT_EQ(sink->scrollRest().y, 0);
  ASSERT_TRUE(sink->lastUp().has_value());
  // No button had been released before, so the value present afterwards was set by releaseAll
  // itself.
  EXPECT_FALSE(lastUpBefore.has_value());
  EXPECT_TRUE(sink->lastPosted().has_value());

  d.poster->clear();
  // With nothing held, the second call posts no events but still passes the request on to the
  // poster.
  sink->releaseAll();
  EXPECT_EQ(d.poster->entries(), (std::vector<RecordingPoster::Entry>{RecordingPoster::ReleaseEverything{}}));
}

TEST(EventSinkRelease, DestructionLetsGoToo) {
  Desk d;
  auto sink = d.sink();
  sink->apply(HidKeyEvent{224, true});
  sink->apply(ButtonEvent{MouseButton::right, true});
  d.poster->clear();
  // The Desk is still alive, so the destructor can ask it for the time and the pointer while it
  // releases the right button.
  sink.reset();
  const std::vector<RecordingPoster::Entry> expected{
      mouse(MouseType::rightUp, {500, 400}, 1, 1, 0, 0, kCtrl),
      flagsUp(59, 0),
      RecordingPoster::ReleaseEverything{},
  };
  EXPECT_EQ(d.poster->entries(), expected);
}

// --- keys ------------------------------------------------------------------------------------

TEST(EventSinkKeys, Sequences) {
  struct Case {
    const char* name;
    std::vector<InputEvent> events;
    Events expected;
  };
  const std::string letters45(45, 'x');
  // Some rows rest on held state. Command held through hidKey is neither pressed nor released
  // again by the shortcut. Both shift keys share one flag, so releasing the right one clears it,
  // with key code 60, and the later release of the left one posts nothing. In the text rows CR
  // followed by CRLF makes two Return presses, because CRLF is one cluster, and the flag made of
  // two code points moves whole into the next piece. For mute, 7 * 65536 + 0xA00 is 0x70A00.
  const Case cases[] = {
      {"key left", {KeyEvent{SpecialKey::left, {}}}, {keyDown(123, kArrow), keyUp(123, kArrow)}},
      {"key tab with command and shift",
       {KeyEvent{SpecialKey::tab, {Modifiers::command, Modifiers::shift}}},
       {flagsDown(55, kCmd), flagsDown(56, kCmd | kShift), keyDown(48, kCmd | kShift), keyUp(48, kCmd | kShift),
        flagsUp(56, kCmd), flagsUp(55, 0)}},
      {"all five modifiers go down in table order and up in reverse",
       {KeyEvent{SpecialKey::f1, {Modifiers::function, Modifiers::control, Modifiers::option, Modifiers::shift,
                                  Modifiers::command}}},
       {flagsDown(55, kCmd), flagsDown(56, kCmd | kShift), flagsDown(58, kCmd | kShift | kOpt),
        flagsDown(59, kCmd | kShift | kOpt | kCtrl), flagsDown(63, kCmd | kShift | kOpt | kCtrl | kFn),
        keyDown(122, kCmd | kShift | kOpt | kCtrl | kFn), keyUp(122, kCmd | kShift | kOpt | kCtrl | kFn),
        flagsUp(63, kCmd | kShift | kOpt | kCtrl), flagsUp(59, kCmd | kShift | kOpt), flagsUp(58, kCmd | kShift),
        flagsUp(56, kCmd), flagsUp(55, 0)}},
      {"command held by hidKey, then shortcut c",
       {HidKeyEvent{227, true}, ShortcutEvent{"c", {Modifiers::command}}},
       {flagsDown(55, kCmd), keyDown(8, kCmd), keyUp(8, kCmd)}},
      {"uppercase C through its lowercase form",
       {ShortcutEvent{"C", {Modifiers::command}}},
       {flagsDown(55, kCmd), keyDown(8, kCmd), keyUp(8, kCmd), flagsUp(55, 0)}},
      {"unknown shortcut characters", {ShortcutEvent{"\U0001F600", {Modifiers::command}}, ShortcutEvent{"+", {}},
                                       ShortcutEvent{"?", {}}, ShortcutEvent{"", {}}}, {}},
      {"two lines",
       {TextEvent{"a\nb"}},
       {textDown("a"), textUp("a"), keyDown(36), keyUp(36), textDown("b"), textUp("b")}},
      {"CR, CRLF and tab",
       {TextEvent{"\r\r\n\tz"}},
       {keyDown(36), keyUp(36), keyDown(36), keyUp(36), keyDown(48), keyUp(48), textDown("z"), textUp("z")}},
      {"45 letters in pieces of 20, 20 and 5",
       {TextEvent{letters45}},
       {textDown(std::string(20, 'x')), textUp(std::string(20, 'x')), textDown(std::string(20, 'x')),
        textUp(std::string(20, 'x')), textDown(std::string(5, 'x')), textUp(std::string(5, 'x'))}},
      {"a piece never splits a character",
       {TextEvent{std::string(19, 'x') + "\U0001F1E9\U0001F1EA"}},
       {textDown(std::string(19, 'x')), textUp(std::string(19, 'x')), textDown("\U0001F1E9\U0001F1EA"),
        textUp("\U0001F1E9\U0001F1EA")}},
      {"text is posted with flags 0 while shift is held",
       {HidKeyEvent{225, true}, TextEvent{"A"}},
       {flagsDown(56, kShift), textDown("A"), textUp("A")}},
      {"hid key a down, up, up again",
       {HidKeyEvent{4, true}, HidKeyEvent{4, false}, HidKeyEvent{4, false}},
       {keyDown(0), keyUp(0)}},
      {"a repeated press posts again", {HidKeyEvent{4, true}, HidKeyEvent{4, true}}, {keyDown(0), keyDown(0)}},
      {"caps lock and unknown usages", {HidKeyEvent{57, true}, HidKeyEvent{50, true}, HidKeyEvent{0xFFFF, true}}, {}},
      {"left shift twice, then right shift up",
       {HidKeyEvent{225, true}, HidKeyEvent{225, true}, HidKeyEvent{229, false}, HidKeyEvent{225, false}},
       {flagsDown(56, kShift), flagsUp(60, 0)}},
      {"keys carry the held modifiers", {HidKeyEvent{224, true}, HidKeyEvent{6, true}},
       {flagsDown(59, kCtrl), keyDown(8, kCtrl)}},
      {"mute",
       {MediaEvent{MediaKey::mute}},
       {PostedSystem{8, 0xA00, 0x70A00, -1}, PostedSystem{8, 0xB00, 0x70B00, -1}}},
      {"play", {MediaEvent{MediaKey::playPause}}, {PostedSystem{8, 0xA00, 0x100A00, -1}, PostedSystem{8, 0xB00, 0x100B00, -1}}},
      {"show desktop", {GestureEvent{Gesture::showDesktop}}, {keyDown(103, kFn), keyUp(103, kFn)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk d;
    auto sink = d.sink();
    // All events of a row go through one sink, so later ones see the keys and modifiers left down
    // by earlier ones.
    for (const auto& e : c.events) sink->apply(e);
    EXPECT_EQ(d.take(), c.expected);
  }
}

TEST(EventSinkKeys, GestureTables) {
  // One gesture with the events expected from each of the two tables, standard and linuxDesktop.
  struct Case {
    Gesture gesture;
    Events standard;
    Events linux;
  };
  // A row with nothing between a modifier's press and release is a gesture without a key, where
  // the modifier tap is the whole action. In the standard showDesktop row the function bit appears
  // on the key alone, with no modifier event, because it comes from the entry's extra flags.
  const Case cases[] = {
      {Gesture::missionControl,
       {flagsDown(59, kCtrl), keyDown(126, kArrow | kCtrl), keyUp(126, kArrow | kCtrl), flagsUp(59, 0)},
       {flagsDown(55, kCmd), flagsUp(55, 0)}},
      {Gesture::appExpose,
       {flagsDown(59, kCtrl), keyDown(125, kArrow | kCtrl), keyUp(125, kArrow | kCtrl), flagsUp(59, 0)},
       {flagsDown(55, kCmd), flagsUp(55, 0)}},
      {Gesture::spaceLeft,
       {flagsDown(59, kCtrl), keyDown(123, kArrow | kCtrl), keyUp(123, kArrow | kCtrl), flagsUp(59, 0)},
       {flagsDown(58, kOpt), flagsDown(59, kOpt | kCtrl), keyDown(123, kArrow | kOpt | kCtrl),
        keyUp(123, kArrow | kOpt | kCtrl), flagsUp(59, kOpt), flagsUp(58, 0)}},
      {Gesture::spaceRight,
       {flagsDown(59, kCtrl), keyDown(124, kArrow | kCtrl), keyUp(124, kArrow | kCtrl), flagsUp(59, 0)},
       {flagsDown(58, kOpt), flagsDown(59, kOpt | kCtrl), keyDown(124, kArrow | kOpt | kCtrl),
        keyUp(124, kArrow | kOpt | kCtrl), flagsUp(59, kOpt), flagsUp(58, 0)}},
      {Gesture::zoomIn,
       {flagsDown(55, kCmd), keyDown(24, kCmd), keyUp(24, kCmd), flagsUp(55, 0)},
       {flagsDown(59, kCtrl), keyDown(24, kCtrl), keyUp(24, kCtrl), flagsUp(59, 0)}},
      {Gesture::zoomOut,
       {flagsDown(55, kCmd), keyDown(27, kCmd), keyUp(27, kCmd), flagsUp(55, 0)},
       {flagsDown(59, kCtrl), keyDown(27, kCtrl), keyUp(27, kCtrl), flagsUp(59, 0)}},
      {Gesture::showDesktop,
       {keyDown(103, kFn), keyUp(103, kFn)},
       {flagsDown(55, kCmd), keyDown(2, kCmd), keyUp(2, kCmd), flagsUp(55, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.gesture));
    Desk d;
    auto standard = d.sink();
    standard->apply(GestureEvent{c.gesture});
    EXPECT_EQ(d.take(), c.standard);
    // A second sink on the same Desk and poster. The first one holds nothing by now, so the two
    // recordings do not mix.
    auto linux = d.sink({0.5, GestureKeys::linuxDesktop()});
    linux->apply(GestureEvent{c.gesture});
    EXPECT_EQ(d.take(), c.linux);
  }
  // The Super tap while Super is already held presses nothing.
  Desk d;
  auto sink = d.sink({0.5, GestureKeys::linuxDesktop()});
  // With command already down the gesture has no modifier left to press and no key to send, so it
  // must not release the held one either.
  sink->apply(HidKeyEvent{227, true});
  d.take();
  sink->apply(GestureEvent{Gesture::missionControl});
  EXPECT_TRUE(d.take().empty());
}

TEST(EventSinkKeys, ShortcutsUseTheLayoutReadAtItsGeneration) {
  Desk d;
  // Has to come before sink(), which installs the layout providers only when this is set.
  d.withLayout = true;
  // The German layout: y and z change places; "=" is no unshifted key there.
  d.layout = KeyMap::Layout{{"z", 16}, {"y", 6}, {"a", 0}};
  auto sink = d.sink({0.5, GestureKeys::linuxDesktop()});
  // The uppercase letter finds the lowercase entry of the layout, so key 16 is expected where the
  // built-in map has 6.
  sink->apply(ShortcutEvent{"Z", {}});
  sink->apply(GestureEvent{Gesture::zoomIn});  // "=" from the built-in map
  sink->apply(ShortcutEvent{"c", {}});         // not in the layout: the built-in map
  EXPECT_EQ(d.take(), (Events{keyDown(16), keyUp(16), flagsDown(59, kCtrl), keyDown(24, kCtrl), keyUp(24, kCtrl),
                              flagsUp(59, 0), keyDown(8), keyUp(8)}));
  // Three lookups, a single read: the layout is fetched on first use and then kept.
  EXPECT_EQ(d.layoutReads, 1);
  // Changed without touching the generation, so the next shortcut must still press 16.
  d.layout = KeyMap::Layout{{"z", 6}};
  sink->apply(ShortcutEvent{"z", {}});
  EXPECT_EQ(d.take(), (Events{keyDown(16), keyUp(16)})) << "read again before the generation changed";
  ++d.layoutGeneration;
  sink->apply(ShortcutEvent{"z", {}});
  EXPECT_EQ(d.take(), (Events{keyDown(6), keyUp(6)}));
  EXPECT_EQ(d.layoutReads, 2);
  // A layout that cannot be read leaves the built-in map.
  d.layout.reset();
  ++d.layoutGeneration;
  // The provider now returns nothing. The layout held before must not linger, and the built-in map
  // gives 6.
  sink->apply(ShortcutEvent{"z", {}});
  EXPECT_EQ(d.take(), (Events{keyDown(6), keyUp(6)}));
}

// --- bad input -------------------------------------------------------------------------------

TEST(EventSinkBadInput, NonFiniteMotionChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Desk d;
  auto sink = d.sink();
  // Leaves an open gesture and a rest of 0.5, so that there is state for the rejected calls to
  // disturb.
  sink->scroll(0, 0.5, ScrollPhase::began);
  d.take();
  for (const auto& [x, y] : {std::pair{nan, 0.0}, {0.0, nan}, {inf, 0.0}, {0.0, -inf}}) {
    sink->move(x, y);
    // The ended phase would close the gesture if it were accepted, so openScroll() still naming
    // ended below means the call was dropped whole.
    sink->scroll(x, y, ScrollPhase::ended);
  }
  EXPECT_TRUE(d.take().empty());
  EXPECT_FALSE(sink->lastPosted().has_value());
  EXPECT_EQ(sink->openScroll(), ScrollPhase::ended);
  EXPECT_EQ(sink->scrollRest().y, 0.5);
}

TEST(EventSinkBadInput, OversizedInputIsLimited) {
  Desk d;
  auto sink = d.sink();
  // Both amounts are beyond 32 bits and must saturate, not wrap: the vertical one at the top of
  // the range, the horizontal one at the bottom.
  sink->scroll(-1e300, 1e12, ScrollPhase::changed);
  EXPECT_EQ(d.take(), (Events{scrollEvent(2147483647, -2147483648, 2, std::nullopt)}));
  // The point is clamped to the corner of the 1920 by 1080 display, while the deltas are not tied
  // to the display and saturate at the 64-bit limits.
  sink->move(1e300, -1e300);
  const auto m = std::get<PostedMouse>(d.take().at(0));
  EXPECT_EQ(m.point, (Point{1919, 0}));
  EXPECT_EQ(m.deltaX, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(m.deltaY, std::numeric_limits<std::int64_t>::min());

  // Text past 1024 bytes is cut at a character boundary: 341 three-byte characters fit.
  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "\u65E5";
  sink->apply(TextEvent{longText});
  // Each piece is posted twice, down and up, so only the down halves are joined.
  std::string typed;
  for (const auto& e : d.take())
    if (const auto* t = std::get_if<PostedText>(&e); t && t->down) typed += t->text;
  // 341 characters take 1023 bytes; one more would need 1026 and pass the limit of 1024.
  EXPECT_EQ(typed.size(), 341u * 3);

  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  sink->apply(TextEvent{"a\xFF" "b"});
  EXPECT_EQ(d.take(), (Events{textDown("a\uFFFDb"), textUp("a\uFFFDb")}));
  // Values outside their enums must be dropped before they reach a switch or a table, without
  // posting anything.
  sink->apply(ButtonEvent{static_cast<MouseButton>(7), true});
  sink->apply(KeyEvent{static_cast<SpecialKey>(99), {}});
  sink->apply(GestureEvent{static_cast<Gesture>(9)});
  sink->apply(MediaEvent{static_cast<MediaKey>(9)});
  sink->scroll(1, 1, static_cast<ScrollPhase>(9));
  EXPECT_TRUE(d.take().empty());
}

TEST(EventSinkClipboard, CapsAndDecodes) {
  Desk d;
  auto sink = d.sink();
  sink->setClipboard("h\u00E9llo");
  EXPECT_EQ(d.clipboard, "h\u00E9llo");
  EXPECT_EQ(sink->clipboardText(), "h\u00E9llo");
  // One byte below the limit, so the two-byte character added next would straddle it. It is
  // dropped whole, and the stored size stays at the limit minus 1.
  std::string big(EventSink::maxClipboardBytes - 1, 'a');
  big += "\u00E9\u00E9";
  sink->setClipboard(big);
  EXPECT_EQ(d.clipboard->size(), EventSink::maxClipboardBytes - 1);

  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> read;
  };
  // The rows store raw bytes directly, past setClipboard, to exercise reading alone. No clipboard
  // and an empty one stay distinct results.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {"ab\xC3", "ab"},                   // a cut two-byte sequence is dropped
      {"ab\xE6\x97", "ab"},               // and a cut three-byte one
      {"a\xFF" "b", "a\uFFFD" "b"},       // a bad byte inside becomes U+FFFD
      {"\xE6\x97\xA5", "\u65E5"},
      {"x\x80", "x\uFFFD"},               // a stray continuation byte is no cut sequence
  };
  for (const auto& c : cases) {
    d.clipboard = c.stored;
    EXPECT_EQ(sink->clipboardText(), c.read);
  }
}

TEST(EventSink, EveryOperationFlushesOnce) {
  Desk d;
  auto sink = d.sink();
  sink->move(1, 1);
  sink->scroll(0, 5, ScrollPhase::changed);
  // Several pieces and a Return key are posted here, yet the call as a whole flushes once.
  sink->apply(TextEvent{"hello\nworld"});
  sink->releaseAll();
  EXPECT_EQ(d.poster->flushes(), 4u);
  // Events that arrived together go out together: one flush at the outer batch's end.
  sink->beginBatch();
  sink->apply(HidKeyEvent{4, true});
  sink->beginBatch();
  sink->apply(HidKeyEvent{4, false});
  sink->move(1, 1);
  // Closes the inner batch only: the depth falls from 2 to 1 and nothing is flushed yet.
  sink->endBatch();
  EXPECT_EQ(d.poster->flushes(), 4u);
  sink->endBatch();
  EXPECT_EQ(d.poster->flushes(), 5u);
  sink->endBatch();  // unmatched: nothing
  // Flushes at once, which shows that the unmatched end did not push the depth below zero.
  sink->apply(HidKeyEvent{4, true});
  EXPECT_EQ(d.poster->flushes(), 6u);
}

}  // namespace
}  // namespace qx
