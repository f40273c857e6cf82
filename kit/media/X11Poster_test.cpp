// The sink on a real X server: a separate client (XEventRecorder) checks what arrives.
#include "kit/media/X11Poster.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/protocol/ControlSink.hpp"
#include "testing/Require.hpp"
#include "testing/SelectionPeer.hpp"
#include "testing/XEventRecorder.hpp"
#include "testing/XvfbServer.hpp"

namespace qx {
namespace {

using testing::XEventRecorder;
using testing::XvfbServer;
using Kind = XEventRecorder::Kind;

// Bits of the state field in X key events: Shift is bit 0, Control bit 2, Mod1 bit 3 and Mod4 bit
// 6. The gesture cases below find Alt on Mod1 and Super on Mod4.
constexpr std::uint16_t kShiftMask = 1;
constexpr std::uint16_t kControlMask = 4;
constexpr std::uint16_t kMod1Mask = 8;
constexpr std::uint16_t kMod4Mask = 64;

// Keysyms by name, for readable expectations.
constexpr std::uint32_t XK_Tab = 0xff09, XK_Left = 0xff51, XK_Up = 0xff52, XK_Right = 0xff53, XK_Down = 0xff54,
                        XK_F1 = 0xffbe, XK_F11 = 0xffc8, XK_F12 = 0xffc9, XK_Shift_L = 0xffe1,
                        XK_Control_L = 0xffe3, XK_Alt_L = 0xffe9, XK_Super_L = 0xffeb, XK_Escape = 0xff1b,
                        XK_Return = 0xff0d, XK_Home = 0xff50, XK_Delete = 0xffff;

// Leaves out state and position so that whole key sequences compare with ==.
struct Key {
  Kind kind;
  std::uint8_t keycode;
  bool operator==(const Key&) const = default;
};

std::vector<Key> keys(const XEventRecorder& r) {
  std::vector<Key> out;
  for (const auto& e : r.events())
    if (e.kind == Kind::keyPress || e.kind == Kind::keyRelease) out.push_back({e.kind, e.detail});
  return out;
}

// Includes the wheel, which X delivers as clicks of buttons 4 to 7.
std::vector<std::pair<Kind, int>> buttons(const XEventRecorder& r) {
  std::vector<std::pair<Kind, int>> out;
  for (const auto& e : r.events())
    if (e.kind == Kind::buttonPress || e.kind == Kind::buttonRelease) out.emplace_back(e.kind, e.detail);
  return out;
}

// One server is shared by the whole suite, while recorder and sink are new for each test. A test
// must therefore put back what it changes on the server, such as Caps Lock.
class X11SinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without Xvfb the pointer stays null and SetUp ends each test by its require-or-skip rule.
    if (XvfbServer::available()) server = std::make_unique<XvfbServer>();
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    QX_REQUIRE_OR_SKIP(server != nullptr, XvfbServer::unavailableReason());
    // Opened before the sink so that it misses none of the sink's events.
    recorder = std::make_unique<XEventRecorder>(server->displayName());
    auto s = openX11Sink(server->displayName(), X11SinkOptions{});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    x = *s;
  }
  void TearDown() override {
    // Destroying the poster releases held input and waits for the server, so the next test does
    // not inherit pressed keys.
    x = {};
    recorder.reset();
  }
  // Everything sent has arrived at the recorder.
  void settle() {
    // The order matters: the server must have handled the requests before the recorder collects
    // the events they caused.
    ASSERT_TRUE(x.poster->sync());
    recorder->drain();
  }

  static std::unique_ptr<XvfbServer> server;
  std::unique_ptr<XEventRecorder> recorder;
  X11Sink x;
};
std::unique_ptr<XvfbServer> X11SinkTest::server;

TEST_F(X11SinkTest, PointerMovesAndDrags) {
  x.sink->apply(PointerAtEvent{0, 0});
  settle();
  EXPECT_EQ(recorder->pointer(), (std::pair{0, 0}));
  x.sink->apply(PointerAtEvent{65535, 65535});
  settle();
  EXPECT_EQ(recorder->pointer(), (std::pair{1919, 1079}));
  // 1919 - 100.4 = 1818.6 and 1079 - 50.6 = 1028.4, which round to 1819 and 1028.
  x.sink->move(-100.4, -50.6);
  settle();
  EXPECT_EQ(recorder->pointer(), (std::pair{1819, 1028}));
  x.sink->move(5000, 5000);  // clamped to the display
  settle();
  EXPECT_EQ(recorder->pointer(), (std::pair{1919, 1079}));

  recorder->clear();
  // The middle of the 16-bit range lands on 960, 540 of the 1920x1080 screen.
  x.sink->apply(PointerAtEvent{32768, 32768});
  x.sink->apply(ButtonEvent{MouseButton::left, true});
  for (int i = 0; i < 5; ++i) x.sink->move(10, 5);
  x.sink->apply(ButtonEvent{MouseButton::left, false});
  settle();
  std::vector<std::tuple<Kind, int, int>> seen;
  for (const auto& e : recorder->events()) seen.emplace_back(e.kind, e.rootX, e.rootY);
  std::vector<std::tuple<Kind, int, int>> expected{{Kind::motion, 960, 540}, {Kind::buttonPress, 960, 540}};
  // Each of the five moves must arrive as its own motion event between press and release, ending
  // at 960 + 50 and 540 + 25.
  for (int i = 1; i <= 5; ++i) expected.emplace_back(Kind::motion, 960 + 10 * i, 540 + 5 * i);
  expected.emplace_back(Kind::buttonRelease, 1010, 565);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(recorder->buttonsDown().empty());
}

TEST_F(X11SinkTest, ButtonsAndWheel) {
  // The count of 2 becomes two full press and release pairs of X button 3.
  x.sink->apply(ClickEvent{MouseButton::right, 2});
  x.sink->apply(ClickEvent{MouseButton::middle, 1});
  x.sink->scroll(0, 0, ScrollPhase::began);
  x.sink->scroll(0, 25, ScrollPhase::changed);  // natural: up, two clicks and 5 px left over
  // With the 5 px left over this makes -25: two clicks down, on button 5.
  x.sink->scroll(0, -30, ScrollPhase::changed);
  // One click on button 6, with 5 px kept.
  x.sink->scroll(15, 0, ScrollPhase::changed);
  // 5 - 25 = -20 gives two clicks on button 7.
  x.sink->scroll(-25, 0, ScrollPhase::ended);
  settle();
  using B = std::pair<Kind, int>;
  const auto pair = [](int b) { return std::vector<B>{{Kind::buttonPress, b}, {Kind::buttonRelease, b}}; };
  std::vector<B> expected;
  for (const auto& part : {pair(3), pair(3), pair(2), pair(4), pair(4), pair(5), pair(5), pair(6), pair(7), pair(7)})
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(buttons(*recorder), expected);
}

TEST_F(X11SinkTest, KeysByPositionWithModifiers) {
  x.sink->apply(KeyEvent{SpecialKey::tab, {Modifiers::command, Modifiers::shift}});
  settle();
  // Super, Shift, Tab go down in that order and come up in reverse, so both modifiers surround the
  // whole Tab stroke.
  EXPECT_EQ(keys(*recorder), (std::vector<Key>{{Kind::keyPress, 133}, {Kind::keyPress, 50}, {Kind::keyPress, 23},
                                               {Kind::keyRelease, 23}, {Kind::keyRelease, 50},
                                               {Kind::keyRelease, 133}}));
  ASSERT_EQ(recorder->events().size(), 6u);
  EXPECT_TRUE(recorder->events()[2].keysym == XK_Tab || recorder->events()[2].keysym == 0xfe20);  // Tab or ISO_Left_Tab
  // An event's state holds the modifiers from just before it, so both bits show first on the third
  // press.
  EXPECT_EQ(recorder->events()[2].state & (kShiftMask | kMod4Mask), kShiftMask | kMod4Mask);

  // The keycodes follow evdev numbering, which is the kernel's key code plus 8: Escape is 1 + 8 =
  // 9.
  struct Case {
    SpecialKey key;
    std::uint8_t keycode;
    std::uint32_t keysym;
  };
  const Case cases[] = {
      {SpecialKey::left, 113, XK_Left},   {SpecialKey::right, 114, XK_Right}, {SpecialKey::up, 111, XK_Up},
      {SpecialKey::down, 116, XK_Down},   {SpecialKey::f1, 67, XK_F1},        {SpecialKey::f11, 95, XK_F11},
      {SpecialKey::f12, 96, XK_F12},      {SpecialKey::escape, 9, XK_Escape}, {SpecialKey::returnKey, 36, XK_Return},
      {SpecialKey::home, 110, XK_Home},   {SpecialKey::forwardDelete, 119, XK_Delete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.key));
    recorder->clear();
    x.sink->apply(KeyEvent{c.key, {}});
    settle();
    ASSERT_EQ(keys(*recorder), (std::vector<Key>{{Kind::keyPress, c.keycode}, {Kind::keyRelease, c.keycode}}));
    EXPECT_EQ(recorder->events()[0].keysym, c.keysym);
  }
}

TEST_F(X11SinkTest, MediaKeysAndLinuxGestures) {
  // Paired with allMediaKeys by index, so both must keep the same order.
  const std::uint32_t media[] = {0x1008FF14, 0x1008FF17, 0x1008FF16, 0x1008FF02, 0x1008FF03, 0x1008FF12};
  for (std::size_t i = 0; i < allMediaKeys.size(); ++i) {
    SCOPED_TRACE(name(allMediaKeys[i]));
    recorder->clear();
    x.sink->apply(MediaEvent{allMediaKeys[i]});
    settle();
    ASSERT_EQ(recorder->events().size(), 2u);
    EXPECT_EQ(recorder->events()[0].kind, Kind::keyPress);
    EXPECT_EQ(recorder->events()[0].keysym, media[i]);
    EXPECT_EQ(recorder->events()[1].kind, Kind::keyRelease);
  }
  struct Case {
    Gesture gesture;
    std::vector<std::uint32_t> pressed;  // keysyms of the presses in order
    // A press does not show its own modifier, so a lone Super_L has state 0, while the arrow after
    // Alt and Control shows both.
    std::uint16_t stateOfLast;
  };
  const Case cases[] = {
      {Gesture::missionControl, {XK_Super_L}, 0},
      {Gesture::appExpose, {XK_Super_L}, 0},
      {Gesture::spaceLeft, {XK_Alt_L, XK_Control_L, XK_Left}, kControlMask | kMod1Mask},
      {Gesture::spaceRight, {XK_Alt_L, XK_Control_L, XK_Right}, kControlMask | kMod1Mask},
      {Gesture::zoomIn, {XK_Control_L, '='}, kControlMask},
      {Gesture::zoomOut, {XK_Control_L, '-'}, kControlMask},
      {Gesture::showDesktop, {XK_Super_L, 'd'}, kMod4Mask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(name(c.gesture));
    recorder->clear();
    x.sink->apply(GestureEvent{c.gesture});
    settle();
    std::vector<std::uint32_t> pressed;
    std::uint16_t lastState = 0;
    for (const auto& e : recorder->events())
      if (e.kind == Kind::keyPress) {
        pressed.push_back(e.keysym);
        lastState = e.state;
      }
    EXPECT_EQ(pressed, c.pressed);
    // Other modifier bits are masked out.
    EXPECT_EQ(lastState & (kControlMask | kMod1Mask | kMod4Mask), c.stateOfLast);
    EXPECT_TRUE(recorder->keysDown().empty());
  }
}

TEST_F(X11SinkTest, TypedTextArrivesAsSent) {
  // Accented Latin, CJK, a character beyond 16 bits, five scalars joined into one emoji, and a
  // combining accent. Scalars have to arrive one by one in order, without being composed.
  const std::string texts[] = {
      "Hello, world",
      "\u00E9 \u00FC \u00DF \u00F1",
      "\u65E5\u672C\u8A9E",
      "\U0001F600",
      "\U0001F468\u200D\U0001F469\u200D\U0001F467",
      "e\u0301 combining",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    recorder->clear();
    x.sink->apply(TextEvent{t});
    settle();
    EXPECT_EQ(recorder->typedText(), t);
  }
  recorder->clear();
  // The literal is split because the b after \x1b would be read as another hex digit. Escape must
  // be dropped, Tab kept and the newline typed as Return, which reads back as \r.
  x.sink->apply(TextEvent{"a\x1b" "b\tc\nd"});
  settle();
  EXPECT_EQ(recorder->typedText(), "ab\tc\rd");
  for (const auto& e : recorder->events()) EXPECT_NE(e.keysym, XK_Escape);
  // The borrowed keycodes stay bound until everything is released, then are NoSymbol again.
  const auto spare = x.poster->spareKeycodes();
  ASSERT_FALSE(spare.empty());
  x.sink->releaseAll();
  settle();
  // Keysym 0 is NoSymbol, so all zeros means that the keycode carries nothing.
  for (std::uint8_t code : spare) {
    const auto syms = recorder->keysymsOf(code);
    EXPECT_TRUE(std::all_of(syms.begin(), syms.end(), [](std::uint32_t s) { return s == 0; })) << int(code);
  }
}

TEST_F(X11SinkTest, MoreDistinctCharactersThanSpareKeys) {
  // 45 distinct letters: more than the pool, so codes are rebound behind the guard. The
  // recorder reads along, as a live client does.
  std::string text;
  for (char32_t c = 0x3B1; c < 0x3B1 + 25; ++c) {  // Greek small letters
    // Two-byte UTF-8: 0x3B1 becomes 0xCE 0xB1.
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  text += "abcdefghijklmnopqrst";
  // If the pool ever held 45 codes, nothing would need rebinding and the test would prove nothing.
  ASSERT_GT(45u, x.poster->spareKeycodes().size());
  std::atomic<bool> done{false};
  // Typing runs on its own thread so that this one can read events in the meantime.
  std::thread typing([&] {
    x.sink->apply(TextEvent{text});
    // Comes before done is set, so the server has handled the whole text when the loop ends.
    x.poster->sync();
    done = true;
  });
  while (!done) recorder->drain();
  typing.join();
  settle();
  EXPECT_EQ(recorder->typedText(), text);
}

TEST_F(X11SinkTest, TextTypedAsTheSessionEndsIsReadWithItsKeys) {
  // The session ends right after the text: a client reading along a few milliseconds behind
  // still gets each press with the binding it was sent with, though the spare keycodes are
  // emptied at the end.
  std::atomic<bool> done{false};
  std::thread reading([&] {
    while (!done) {
      // This delay is the point: the client sees each press some milliseconds late, possibly after
      // releaseAll was called.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      recorder->drain();
    }
  });
  x.sink->apply(TextEvent{"hello"});
  x.sink->releaseAll();
  x.poster->sync();
  // Must be set before join, or the reading loop would not end. After the join only this thread
  // uses the recorder.
  done = true;
  reading.join();
  settle();
  EXPECT_EQ(recorder->typedText(), "hello");
  for (std::uint8_t code : x.poster->spareKeycodes()) {
    const auto syms = recorder->keysymsOf(code);
    EXPECT_TRUE(std::all_of(syms.begin(), syms.end(), [](std::uint32_t s) { return s == 0; })) << int(code);
  }
}

TEST_F(X11SinkTest, TextIgnoresHeldShiftAndLockedCapsLock) {
  // HID usage 225 is the left Shift key.
  x.sink->apply(HidKeyEvent{225, true});
  x.sink->apply(TextEvent{"abc"});
  settle();
  EXPECT_EQ(recorder->typedText(), "abc");
  auto down = recorder->keysDown();
  // 50 is its X keycode. Typing must not let Shift alter the letters, yet must leave it held, as
  // the user still has it down.
  EXPECT_NE(std::find(down.begin(), down.end(), 50), down.end()) << "Shift_L is down again";
  x.sink->apply(HidKeyEvent{225, false});
  settle();
  EXPECT_TRUE(recorder->keysDown().empty());

  // Toggled by another client, so the poster has to learn the lock state from the server.
  ASSERT_TRUE(server->runTool({"xdotool", "key", "Caps_Lock"}).ok());
  ASSERT_TRUE(recorder->capsLocked());
  recorder->clear();
  x.sink->apply(TextEvent{"MiXed"});
  settle();
  EXPECT_EQ(recorder->typedText(), "MiXed");
  EXPECT_TRUE(recorder->capsLocked());
  // Toggled back, because the tests after this one use the same server.
  ASSERT_TRUE(server->runTool({"xdotool", "key", "Caps_Lock"}).ok());
  EXPECT_FALSE(recorder->capsLocked());
}

TEST_F(X11SinkTest, PauseLeavesNothingHeld) {
  // Events pass through the gate to the same sink, so pausing has to release what was pressed
  // through it.
  auto gate = std::make_shared<ControlSink>(x.sink);
  // 224 is left Control, 229 right Shift and 4 the letter A, which gives the three keys counted
  // below.
  gate->apply(HidKeyEvent{224, true});
  gate->apply(HidKeyEvent{229, true});
  gate->apply(HidKeyEvent{4, true});
  gate->apply(ButtonEvent{MouseButton::left, true});
  gate->apply(ButtonEvent{MouseButton::middle, true});
  settle();
  EXPECT_EQ(recorder->keysDown().size(), 3u);
  EXPECT_EQ(recorder->buttonsDown().size(), 2u);
  gate->setPaused(true);
  settle();
  EXPECT_TRUE(recorder->keysDown().empty());
  EXPECT_TRUE(recorder->buttonsDown().empty());
}

TEST_F(X11SinkTest, NoStuckKeysAfterARandomSession) {
  // A fixed seed starts each run from the same random numbers, so a failure is easier to repeat.
  std::mt19937 rng(20261231);
  // Three letters, Return, Space, the left arrow and the eight modifiers from 224 to 231.
  const std::uint16_t usages[] = {4, 5, 6, 40, 44, 80, 224, 225, 226, 227, 228, 229, 230, 231};
  const char* shortcuts[] = {"c", "v", "z", "=", "\u00E9", "Q"};
  const char* texts[] = {"hi", "\u00FC\u00DF", "\u65E5", "x\ny"};
  const auto pick = [&](auto& array) { return array[rng() % std::size(array)]; };
  for (int i = 0; i < 2000; ++i) {
    switch (rng() % 8) {
      case 0: x.sink->apply(ButtonEvent{static_cast<MouseButton>(rng() % 3), rng() % 2 == 0}); break;
      case 1: x.sink->apply(HidKeyEvent{pick(usages), rng() % 2 == 0}); break;
      case 2: x.sink->apply(ShortcutEvent{pick(shortcuts), Modifiers(static_cast<std::uint8_t>(rng() % 32))}); break;
      case 3: x.sink->apply(TextEvent{pick(texts)}); break;
      case 4: x.sink->scroll(double(int(rng() % 41) - 20), double(int(rng() % 41) - 20), ScrollPhase::changed); break;
      case 5: x.sink->move(double(int(rng() % 21) - 10), double(int(rng() % 21) - 10)); break;
      case 6: x.sink->apply(KeyEvent{static_cast<SpecialKey>(rng() % 26), Modifiers(static_cast<std::uint8_t>(rng() % 32))}); break;
      // Only presses, so more keys go down than come up and releaseAll has work left at the end.
      default: x.sink->apply(HidKeyEvent{pick(usages), true}); break;
    }
    // Reads along now and then so that 2000 steps do not pile up unread.
    if (i % 200 == 0) recorder->drain();
  }
  // Copied now because the codes are checked again after the poster is gone.
  const auto spare = x.poster->spareKeycodes();
  x.sink->releaseAll();
  settle();
  EXPECT_TRUE(recorder->keysDown().empty());
  EXPECT_TRUE(recorder->buttonsDown().empty());
  for (std::uint8_t code : spare) {
    const auto syms = recorder->keysymsOf(code);
    EXPECT_TRUE(std::all_of(syms.begin(), syms.end(), [](std::uint32_t s) { return s == 0; })) << int(code);
  }
  // The same when the sink goes away with keys held.
  x.sink->apply(HidKeyEvent{227, true});
  x.sink->apply(HidKeyEvent{7, true});
  x.sink->apply(ButtonEvent{MouseButton::right, true});
  x.sink->apply(TextEvent{"\u00E6"});
  settle();
  // 227 and 7 are held. The typed character must not count as a held key.
  EXPECT_EQ(recorder->keysDown().size(), 2u);
  // Only the destructors can release here. They also wait for the server, so a drain is enough,
  // and settle could not be used without a poster.
  x = {};
  recorder->drain();
  EXPECT_TRUE(recorder->keysDown().empty());
  EXPECT_TRUE(recorder->buttonsDown().empty());
  for (std::uint8_t code : spare) {
    const auto syms = recorder->keysymsOf(code);
    EXPECT_TRUE(std::all_of(syms.begin(), syms.end(), [](std::uint32_t s) { return s == 0; })) << int(code);
  }
}

// Tests that change the keymap or the monitors get a server of their own.
class X11OwnServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
    server = std::make_unique<XvfbServer>(XvfbServer::Options{1600, 900});
    recorder = std::make_unique<XEventRecorder>(server->displayName());
    auto s = openX11Sink(server->displayName(), X11SinkOptions{});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    x = *s;
  }
  void settle() {
    ASSERT_TRUE(x.poster->sync());
    recorder->drain();
  }
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<XEventRecorder> recorder;
  X11Sink x;
};

TEST_F(X11OwnServerTest, ShortcutsFollowTheLayoutAndTextSurvivesAChange) {
  x.sink->apply(TextEvent{"zy\u00E9"});
  settle();
  ASSERT_TRUE(server->runTool({"setxkbmap", "de"}).ok());
  // sync also reads the poster's own events, and that is where the new keymap is noticed.
  settle();
  recorder->clear();
  x.sink->apply(ShortcutEvent{"z", {Modifiers::command}});
  settle();
  std::vector<const XEventRecorder::Event*> presses;
  for (const auto& e : recorder->events())
    if (e.kind == Kind::keyPress) presses.push_back(&e);
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0]->keysym, XK_Super_L);
  EXPECT_EQ(presses[1]->keysym, std::uint32_t{'z'});
  // German layouts swap Y and Z, so z sits on keycode 29, where a US keyboard has Y.
  EXPECT_EQ(presses[1]->detail, 29) << "the key typing z on a German keyboard";
  EXPECT_EQ(presses[1]->state & kMod4Mask, kMod4Mask);

  recorder->clear();
  x.sink->apply(TextEvent{"zy\u00E9"});
  settle();
  ASSERT_TRUE(server->runTool({"setxkbmap", "fr"}).ok());
  settle();
  x.sink->apply(TextEvent{"aq\u00E7"});
  x.sink->apply(ShortcutEvent{"a", {}});
  settle();
  // Nothing was cleared at the change to French, so this covers the text typed before it, the text
  // after it and the shortcut's a.
  EXPECT_EQ(recorder->typedText(), "zy\u00E9aq\u00E7a");
  EXPECT_EQ(recorder->events().back().detail, 24) << "a is where q is on a US keyboard";
}

TEST_F(X11OwnServerTest, MonitorsWithAGapAndAChange) {
  // The numbers are pixels/millimetres, then the offset. Left covers x 0 to 699 and right 1000 to
  // 1599, which leaves a gap from 700 to 999.
  ASSERT_TRUE(server->runTool({"xrandr", "--setmonitor", "left", "700/190x900/250+0+0", "none"}).ok());
  ASSERT_TRUE(server->runTool({"xrandr", "--setmonitor", "right", "600/160x800/210+1000+0", "none"}).ok());
  const auto removed = server->runTool({"xrandr", "--delmonitor", "screen"});
  // If the default monitor cannot be deleted it counts as a third and covers the gap, so the gap
  // positions are checked only when it is gone.
  const std::size_t expectedCount = removed.ok() ? 2 : 3;
  settle();
  const auto rects = x.poster->displayRects();
  ASSERT_EQ(rects.size(), expectedCount);
  EXPECT_NE(std::find(rects.begin(), rects.end(), Rect{{0, 0}, {700, 900}}), rects.end());
  EXPECT_NE(std::find(rects.begin(), rects.end(), Rect{{1000, 0}, {600, 800}}), rects.end());

  x.sink->apply(PointerAtEvent{0, 0});
  settle();
  // 650 is 49 px from column 699 but 350 px from column 1000, so the pointer stops at 699.
  x.sink->move(650, 100);  // into the gap: nearer the left monitor's edge
  settle();
  if (removed.ok()) {
    EXPECT_EQ(recorder->pointer(), (std::pair{699, 100}));
  }
  // 699 + 200 = 899 is 200 px from the left monitor and 101 px from the right one, so it jumps to
  // 1000.
  x.sink->move(200, 0);  // 899 wanted, in the gap nearer the right monitor
  settle();
  if (removed.ok()) {
    EXPECT_EQ(recorder->pointer(), (std::pair{1000, 100}));
  }
  EXPECT_EQ(x.poster->displayRect(0), std::nullopt);
  // pointerAt lands on the display the controller is shown, by its monitor id.
  const auto monitors = x.poster->displays();
  const auto right = std::find_if(monitors.begin(), monitors.end(), [](const XDisplayRect& d) { return d.x == 1000; });
  ASSERT_NE(right, monitors.end());
  x.sink->setDisplay(right->id);
  x.sink->apply(PointerAtEvent{65535, 65535});
  settle();
  // The last pixel of the chosen monitor: 1000 + 600 - 1 and 0 + 800 - 1.
  EXPECT_EQ(recorder->pointer(), (std::pair{1599, 799}));

  // The right monitor moves away during the session: the cache follows.
  ASSERT_TRUE(server->runTool({"xrandr", "--delmonitor", "right"}).ok());
  ASSERT_TRUE(server->runTool({"xrandr", "--setmonitor", "right", "600/160x800/210+800+100", "none"}).ok());
  settle();
  x.sink->apply(PointerAtEvent{0, 0});
  settle();
  // The moved monitor covers x 800 to 1399 and y 100 to 899. With the old rectangles, 850 would
  // still lie in the gap and be pulled to an edge.
  x.sink->move(850, 150);
  settle();
  if (removed.ok()) {
    EXPECT_EQ(recorder->pointer(), (std::pair{850, 150})) << "inside the moved monitor";
  }
}

TEST_F(X11SinkTest, ClipboardThroughTheSink) {
  x.sink->setClipboard("h\u00E9llo");
  EXPECT_EQ(x.sink->clipboardText(), "h\u00E9llo");
  {
    // 0xFF never occurs in UTF-8, and E6 97 is the start of a three-byte character without its
    // last byte.
    testing::SelectionPeer peer(server->displayName(), {testing::SelectionPeer::Type::utf8, "a\xFF" "b\xE6\x97", 0, false, false});
    EXPECT_EQ(x.sink->clipboardText(), "a\uFFFD" "b") << "bad bytes replaced, a cut last character dropped";
  }
}

TEST_F(X11OwnServerTest, ALostConnectionTurnsEverythingIntoNoOps) {
  x.sink->apply(HidKeyEvent{4, true});
  settle();
  // The recorder closes its own connection first, before the server behind it goes away.
  recorder.reset();
  server->stop();
  x.sink->move(5, 5);
  x.sink->apply(TextEvent{"abc"});
  x.sink->apply(HidKeyEvent{4, false});
  x.sink->releaseAll();
  EXPECT_FALSE(x.poster->connected());
  // The lost pointer reads as the origin, and the monitor list below as empty.
  EXPECT_EQ(x.poster->location(), (Point{0, 0}));
  EXPECT_TRUE(x.poster->displayRects().empty());
  EXPECT_EQ(x.sink->clipboardText(), std::nullopt);
  // The poster's destructor still releases and syncs, so it too must cope with the dead
  // connection.
  x = {};
}

TEST(X11Sink, OpenFailsCleanlyWithoutADisplay) {
  const auto s = makeX11EventSink(":65000");
  ASSERT_FALSE(s.has_value());
  // The code is noXTest although there is no server at all, since open reports each failure of
  // XTestInput::open this way.
  EXPECT_EQ(s.error().code, X11Error::Code::noXTest);
  EXPECT_FALSE(XTestInput::available(":65000"));
}

}  // namespace
}  // namespace qx
