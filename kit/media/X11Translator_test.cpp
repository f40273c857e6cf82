#include "kit/media/X11Translator.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {

using Actions = std::vector<XAction>;
constexpr std::uint64_t kCmd = EventFlags::command;
constexpr std::uint64_t kShift = EventFlags::shift;
constexpr std::uint64_t kCtrl = EventFlags::control;

Actions run(X11Translator& t, const std::vector<PostedEvent>& events) {
  Actions out;
  for (const auto& e : events) t.translate(e, out);
  return out;
}

PostedEvent scrollBy(std::int32_t vertical, std::int32_t horizontal, std::optional<std::int64_t> phase = 2,
                     std::optional<std::int64_t> momentum = std::nullopt) {
  PostedScroll s;
  s.wheel1 = vertical;
  s.wheel2 = horizontal;
  s.scrollPhase = phase;
  s.momentumPhase = momentum;
  return s;
}
PostedEvent mouseAt(std::uint32_t type, double x, double y, std::uint8_t button = 0) {
  PostedMouse m;
  m.type = type;
  m.point = {x, y};
  m.button = button;
  return m;
}
Actions clicks(std::uint8_t button, int n) {
  Actions a;
  for (int i = 0; i < n; ++i) {
    a.push_back(XButton{button, true});
    a.push_back(XButton{button, false});
  }
  return a;
}
Actions join(std::initializer_list<Actions> parts) {
  Actions a;
  for (const auto& p : parts) a.insert(a.end(), p.begin(), p.end());
  return a;
}

TEST(X11Translator, WheelClicksKeepARemainderPerAxis) {
  struct Case {
    const char* name;
    std::vector<PostedEvent> events;
    Actions expected;
  };
  const Case cases[] = {
      {"25 px then 5 px", {scrollBy(25, 0), scrollBy(5, 0)}, join({clicks(4, 2), clicks(4, 1)})},
      {"negative goes down", {scrollBy(-19, 0), scrollBy(-1, 0)}, join({clicks(5, 1), clicks(5, 1)})},
      {"horizontal", {scrollBy(0, 12), scrollBy(0, -30)}, join({clicks(6, 1), clicks(7, 2)})},
      {"the remainder changes sign", {scrollBy(7, 0), scrollBy(-8, 0), scrollBy(-9, 0)}, clicks(5, 1)},
      {"a began phase drops the remainder", {scrollBy(9, 0), scrollBy(9, 0, 1)}, {}},
      {"so does a momentum start", {scrollBy(9, 0), scrollBy(9, 0, std::nullopt, 1)}, {}},
      {"an ended phase keeps it", {scrollBy(9, 0), scrollBy(1, 0, 4)}, clicks(4, 1)},
      {"at most 50 clicks, the excess dropped", {scrollBy(2147483647, -2147483648), scrollBy(5, 0)},
       join({clicks(4, 50), clicks(7, 50), clicks(4, 1)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X11Translator t(1920, 1080);
    EXPECT_EQ(run(t, c.events), c.expected);
  }
}

TEST(X11Translator, PointerIsRoundedClampedAndDeduplicated) {
  struct Case {
    Point p;
    XMotion expected;
  };
  const Case cases[] = {
      {{10.5, 20.49}, {11, 20}},   {{-0.5, -0.4}, {0, 0}},       {{1919.4, 1079.6}, {1919, 1079}},
      {{-1e300, 1e300}, {0, 1079}}, {{40000, -40000}, {1919, 0}},
  };
  for (const auto& c : cases) {
    X11Translator t(1920, 1080);
    EXPECT_EQ(run(t, {mouseAt(MouseType::moved, c.p.x, c.p.y)}), (Actions{c.expected}));
  }
  X11Translator t(1920, 1080);
  EXPECT_EQ(run(t, {mouseAt(5, 3.2, 4), mouseAt(5, 2.8, 4.4), mouseAt(5, std::nan(""), 4)}), (Actions{XMotion{3, 4}}));
}

TEST(X11Translator, ButtonsMapToXNumbersAndOnlyHeldOnesAreReleased) {
  X11Translator t(800, 600);
  const Actions a = run(t, {mouseAt(MouseType::leftDown, 1, 1, 0), mouseAt(MouseType::leftDragged, 5, 1, 0),
                            mouseAt(MouseType::leftUp, 5, 1, 0), mouseAt(MouseType::rightDown, 5, 1, 1),
                            mouseAt(MouseType::rightUp, 5, 1, 1), mouseAt(MouseType::otherDown, 5, 1, 2),
                            mouseAt(MouseType::otherDown, 5, 1, 2), mouseAt(MouseType::otherUp, 5, 1, 2),
                            mouseAt(MouseType::rightUp, 5, 1, 1)});
  EXPECT_EQ(a, (Actions{XMotion{1, 1}, XButton{1, true}, XMotion{5, 1}, XButton{1, false}, XButton{3, true},
                        XButton{3, false}, XButton{2, true}, XButton{2, false}}));
  EXPECT_TRUE(t.heldButtons().empty());
}

TEST(X11Translator, ModifiersAreReconciledByPosition) {
  struct Case {
    const char* name;
    std::vector<PostedEvent> events;
    Actions expected;
  };
  const Case cases[] = {
      // Shift pressed as the left key and cleared as the right one: Shift_L goes up, Shift_R is
      // never touched.
      {"left down, right up",
       {PostedFlags{56, true, kShift}, PostedFlags{56, true, kShift}, PostedFlags{60, false, 0}},
       {XKey{50, true}, XKey{50, false}}},
      {"command and shift around tab",
       {PostedFlags{55, true, kCmd}, PostedFlags{56, true, kCmd | kShift}, PostedKey{48, true, kCmd | kShift},
        PostedKey{48, false, kCmd | kShift}, PostedFlags{56, false, kCmd}, PostedFlags{55, false, 0}},
       {XKey{133, true}, XKey{50, true}, XKey{23, true}, XKey{23, false}, XKey{50, false}, XKey{133, false}}},
      {"both shifts held, flags cleared once", {PostedFlags{56, true, kShift}, PostedFlags{60, true, kShift},
                                                PostedFlags{56, false, 0}},
       {XKey{50, true}, XKey{62, true}, XKey{62, false}, XKey{50, false}}},
      {"right-hand keys", {PostedFlags{54, true, kCmd}, PostedFlags{61, true, kCmd | EventFlags::option},
                           PostedFlags{62, true, kCmd | EventFlags::option | kCtrl}, PostedFlags{54, false, 0}},
       {XKey{134, true}, XKey{108, true}, XKey{105, true}, XKey{105, false}, XKey{108, false}, XKey{134, false}}},
      {"a down whose flags lack its own modifier presses nothing", {PostedFlags{59, true, 0}}, {}},
      {"fn has no key", {PostedFlags{63, true, EventFlags::function}, PostedFlags{63, false, 0}}, {}},
      {"a key up of a key not held", {PostedKey{0, false, 0}}, {}},
      {"a repeated press is sent again", {PostedKey{0, true, 0}, PostedKey{0, true, 0}, PostedKey{0, false, 0}},
       {XKey{38, true}, XKey{38, true}, XKey{38, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    X11Translator t(800, 600);
    EXPECT_EQ(run(t, c.events), c.expected);
    EXPECT_TRUE(t.heldKeys().empty());
  }
}

TEST(X11Translator, TextIsTypedWithModifiersLetGoAndControlCharactersDropped) {
  X11Translator t(800, 600);
  Actions a = run(t, {PostedFlags{55, true, kCmd}, PostedFlags{56, true, kCmd | kShift}, PostedKey{0, true, 0},
                      PostedText{true, "a\x1b" "b\x08\u00E9\U0001F600"}, PostedText{false, "ab"}});
  EXPECT_EQ(a, (Actions{XKey{133, true}, XKey{50, true}, XKey{38, true}, XKey{50, false}, XKey{133, false},
                        XTypeText{U"ab\u00E9\U0001F600"}, XKey{133, true}, XKey{50, true}}));
  // A piece of control characters alone does nothing at all.
  EXPECT_EQ(run(t, {PostedText{true, "\x1b\x7f\x01"}}), Actions{});
}

TEST(X11Translator, MediaKeysGoByKeysym) {
  X11Translator t(800, 600);
  const Actions a = run(t, {PostedSystem{8, 0xA00, 0x70A00, -1}, PostedSystem{8, 0xA00, 0x70A00, -1},
                            PostedSystem{8, 0xB00, 0x70B00, -1}, PostedSystem{8, 0xB00, 0x100B00, -1},
                            PostedSystem{7, 0xA00, 0x20A00, -1}, PostedSystem{8, 0xA00, 0x50A00, -1}});
  EXPECT_EQ(a, (Actions{XKeysym{0x1008FF12, true}, XKeysym{0x1008FF12, false}}));
  for (const auto& [type, keysym] : std::vector<std::pair<int, std::uint32_t>>{
           {16, 0x1008FF14}, {17, 0x1008FF17}, {18, 0x1008FF16}, {7, 0x1008FF12}, {2, 0x1008FF02}, {3, 0x1008FF03}})
    EXPECT_EQ(X11Translator::mediaKeysym(type), keysym);
}

TEST(X11Translator, ReleaseEverythingLetsGoOfWhatIsHeld) {
  X11Translator t(800, 600);
  run(t, {PostedFlags{56, true, kShift}, PostedKey{0, true, kShift}, mouseAt(MouseType::rightDown, 3, 3, 1),
          PostedSystem{8, 0xA00, 0x100A00, -1}, scrollBy(7, -3)});
  Actions out;
  t.releaseEverything(out);
  EXPECT_EQ(out, (Actions{XKey{38, false}, XKey{50, false}, XButton{3, false}, XKeysym{0x1008FF14, false},
                          XUnbindSpares{}}));
  EXPECT_EQ(t.wheelRestY(), 0);
  EXPECT_EQ(t.wheelRestX(), 0);
  EXPECT_TRUE(t.heldKeys().empty());
}

TEST(X11Translator, KeyCodesOffPressesNothingButTextStillTypes) {
  X11Translator t(800, 600, false);
  const Actions a = run(t, {PostedKey{36, true, 0}, PostedKey{36, false, 0}, PostedFlags{55, true, kCmd},
                            PostedText{true, "x"}, PostedSystem{8, 0xA00, 0x70A00, -1}});
  EXPECT_EQ(a, (Actions{XTypeText{U"x"}, XKeysym{0x1008FF12, true}}));
  EXPECT_GE(t.unmappedKeys(), 2u);
  X11Translator u(800, 600);
  EXPECT_EQ(run(u, {PostedKey{63, true, 0}, PostedKey{52, true, 0}}), Actions{});
  EXPECT_EQ(u.unmappedKeys(), 2u);
}

}  // namespace
}  // namespace qx
