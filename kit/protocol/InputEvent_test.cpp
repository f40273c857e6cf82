/*
 * Pins the raw values, names, set operations and equality of the input types, and the arithmetic
 * of motion totals. The enumeration tests probe where fromRaw() stops and walk the listed cases
 * through one shared helper. The motion tests feed deltas to a MotionAccumulator and compare its
 * totals or their differences. Expected totals are in sixteenths of a point, so one point reads as
 * 16.
 */
#include "kit/protocol/InputEvent.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace qx {
namespace {

// For each enumeration the last valid raw value must convert and the next one must not, so adding
// a case means moving both numbers. 0xFFFF also tries the top of the 16-bit raw type.
TEST(InputEnumerations, RawValuesStopAfterTheLastCase) {
  EXPECT_EQ(fromRaw<MouseButton>(0), MouseButton::left);
  EXPECT_EQ(fromRaw<MouseButton>(2), MouseButton::middle);
  EXPECT_EQ(fromRaw<MouseButton>(3), std::nullopt);
  EXPECT_EQ(fromRaw<SpecialKey>(25), SpecialKey::f12);
  EXPECT_EQ(fromRaw<SpecialKey>(26), std::nullopt);
  EXPECT_EQ(fromRaw<SpecialKey>(0xFFFF), std::nullopt);
  EXPECT_EQ(fromRaw<MediaKey>(5), MediaKey::mute);
  EXPECT_EQ(fromRaw<MediaKey>(6), std::nullopt);
  EXPECT_EQ(fromRaw<Gesture>(6), Gesture::showDesktop);
  EXPECT_EQ(fromRaw<Gesture>(7), std::nullopt);
  EXPECT_EQ(fromRaw<ScrollPhase>(6), ScrollPhase::momentumEnded);
  EXPECT_EQ(fromRaw<ScrollPhase>(7), std::nullopt);
}

// Every listed case is at its own raw value and has a distinct, non-empty name.
template <class E, std::size_t N>
void expectListedInOrder(const std::array<E, N>& all) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < N; ++i) {
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    EXPECT_EQ(fromRaw<E>(static_cast<std::underlying_type_t<E>>(i)), all[i]);
    EXPECT_FALSE(name(all[i]).empty());
    // insert() gives false in .second when the name is already in the set, so a name shared by two
    // cases fails at the later one.
    EXPECT_TRUE(seen.insert(name(all[i])).second) << name(all[i]);
  }
}

// ScrollPhase has no such array; its raw values are checked at both sides of the limit above and
// two of its names below.
TEST(InputEnumerations, AllCasesInDeclarationOrder) {
  expectListedInOrder(allMouseButtons);
  expectListedInOrder(allSpecialKeys);
  expectListedInOrder(allMediaKeys);
  expectListedInOrder(allGestures);
}

TEST(InputEnumerations, NamesAreTheCaseNames) {
  struct Case {
    std::string_view got;
    std::string_view want;
  } cases[] = {
      {name(MouseButton::middle), "middle"},       {name(SpecialKey::returnKey), "returnKey"},
      {name(SpecialKey::deleteKey), "delete"},      {name(SpecialKey::forwardDelete), "forwardDelete"},
      {name(SpecialKey::pageUp), "pageUp"},         {name(SpecialKey::f12), "f12"},
      {name(MediaKey::playPause), "playPause"},     {name(MediaKey::brightnessDown), "brightnessDown"},
      {name(Gesture::missionControl), "missionControl"}, {name(Gesture::showDesktop), "showDesktop"},
      {name(ScrollPhase::none), "none"},            {name(ScrollPhase::momentumBegan), "momentumBegan"},
      {name(static_cast<SpecialKey>(26)), ""},
  };
  // The last entry casts 26, one past f12 at 25, and expects the empty name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The events stand in variant order, one per alternative. The index is checked next to the name,
// which tells a reordered variant from a wrong name table.
TEST(InputEnumerations, EventNamesFollowCasePositions) {
  const InputEvent events[] = {ButtonEvent{}, ClickEvent{}, KeyEvent{}, ShortcutEvent{"a", {}}, TextEvent{"a"},
                               MediaEvent{}, GestureEvent{}, ScrollPhaseEvent{}, PointerAtEvent{}, HidKeyEvent{}};
  const std::string_view want[] = {"button", "click",   "key",         "shortcut",  "text",
                                   "media",  "gesture", "scrollPhase", "pointerAt", "hidKey"};
  for (std::size_t i = 0; i < std::size(events); ++i) {
    EXPECT_EQ(events[i].index(), i);
    EXPECT_EQ(name(events[i]), want[i]);
  }
}

TEST(ModifiersSet, SetOperationsOnTheByte) {
  // command is 8 and shift is 1, so the byte is 9; the results below follow from that.
  const Modifiers cmdShift{Modifiers::command, Modifiers::shift};
  EXPECT_EQ(cmdShift.rawValue, 9);
  EXPECT_TRUE(cmdShift.contains(Modifiers::shift));
  EXPECT_FALSE(cmdShift.contains(Modifiers::option));
  EXPECT_TRUE(Modifiers{}.isEmpty());
  EXPECT_EQ((cmdShift | Modifiers::option).rawValue, 13);
  EXPECT_EQ((cmdShift & Modifiers::command), Modifiers::command);
  // 9 is 1001 in binary and shift with control is 0011; the bits found in just one of them are
  // 1010, which is 10.
  EXPECT_EQ((cmdShift ^ Modifiers{Modifiers::shift, Modifiers::control}).rawValue, 10);
  // Subtraction is set difference, not arithmetic on the byte: it clears the bits of the right
  // side.
  EXPECT_EQ((cmdShift - Modifiers::shift), Modifiers::command);
  EXPECT_TRUE(Modifiers::command.isSubset(cmdShift));
  EXPECT_FALSE(cmdShift.isSubset(Modifiers::command));
  EXPECT_TRUE(cmdShift.isDisjoint(Modifiers{Modifiers::option, Modifiers::function}));
  EXPECT_FALSE(cmdShift.isDisjoint(Modifiers::shift));

  Modifiers m;
  m.insert(Modifiers::function);
  m.insert(Modifiers::control);
  m.remove(Modifiers::function);
  EXPECT_EQ(m, Modifiers::control);
  m |= Modifiers::shift;
  m -= Modifiers::control;
  EXPECT_EQ(m, Modifiers::shift);
}

TEST(ModifiersSet, UnnamedBitsAreKeptButNotNamed) {
  const Modifiers all(std::uint8_t{255});
  for (Modifiers m : {Modifiers::shift, Modifiers::control, Modifiers::option, Modifiers::command,
                      Modifiers::function}) {
    EXPECT_TRUE(all.contains(m));
  }
  EXPECT_EQ(all.rawValue, 255);
  EXPECT_EQ(names(all), (std::vector<std::string_view>{"shift", "control", "option", "command", "function"}));
  EXPECT_EQ(names(Modifiers{Modifiers::command, Modifiers::shift}),
            (std::vector<std::string_view>{"shift", "command"}));
  // 0xE0 is 128 + 64 + 32, exactly the bits that have no name.
  EXPECT_TRUE(names(Modifiers(std::uint8_t{0xE0})).empty());
}

TEST(InputEventEquality, TextComparesAsUnicodeText) {
  const std::string composed = "caf\xC3\xA9";     // é as one scalar
  const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
  // The comparison goes through the variant, which calls the operator== of the alternative held,
  // so this also shows that the Unicode comparison is the one picked up there.
  EXPECT_EQ(InputEvent(TextEvent{composed}), InputEvent(TextEvent{decomposed}));
  EXPECT_NE(InputEvent(TextEvent{composed}), InputEvent(TextEvent{"cafe"}));
  EXPECT_EQ(InputEvent(ShortcutEvent{"\xC3\xA9", Modifiers::command}),
            InputEvent(ShortcutEvent{"e\xCC\x81", Modifiers::command}));
  EXPECT_NE(InputEvent(ShortcutEvent{"c", Modifiers::command}), InputEvent(ShortcutEvent{"c", Modifiers::control}));
  // Variants that hold different alternatives are unequal whatever their contents.
  EXPECT_NE(InputEvent(TextEvent{"a"}), InputEvent(ShortcutEvent{"a", {}}));
  EXPECT_NE(InputEvent(ButtonEvent{MouseButton::left, true}), InputEvent(ButtonEvent{MouseButton::left, false}));
}

TEST(MotionTotalsTest, DifferenceWrapsAcrossTheTopOfTheRange) {
  // -2147483647 - 1 is the lowest 32-bit value. In unsigned terms pointerX steps from 0x7FFFFFFF
  // to 0x80000000, a difference of 1, while pointerY makes the opposite step and gives -1.
  const MotionTotals before{2147483647, -2147483647 - 1, 0, -1};
  const MotionTotals after{-2147483647 - 1, 2147483647, 5, 1};
  const MotionTotals d = after - before;
  EXPECT_EQ(d, (MotionTotals{1, -1, 5, 2}));
  EXPECT_DOUBLE_EQ(MotionTotals::points(d.pointerX), 0.0625);
  EXPECT_EQ(before - before, MotionTotals::zero);
}

TEST(MotionAccumulatorTest, RoundsHalvesAwayFromZeroAndKeepsFractions) {
  // In sixteenths, 1/32 point is 0.5 and rounds to 1, 3/64 is 0.75 and rounds to 1, 1/64 is 0.25
  // and 0.03 is 0.48, which both round to 0, and 2.5/16 is 2.5 and rounds to 3.
  struct Case {
    double points;
    std::int32_t sixteenths;
  } cases[] = {
      {1.0 / 32, 1},  {-1.0 / 32, -1}, {3.0 / 64, 1}, {1.0 / 64, 0}, {0.03, 0},
      {2.5 / 16, 3},  {-2.5 / 16, -3}, {0, 0},        {-0.0, 0},
      {134217728.0, -2147483647 - 1},  // 2^27 points is 2^31 sixteenths: wraps negative
  };
  for (const auto& c : cases) {
    MotionAccumulator a;
    a.addPointer(c.points, -c.points);
    a.addScroll(c.points, 0);
    EXPECT_EQ(a.totals().pointerX, c.sixteenths) << c.points;
    EXPECT_EQ(a.totals().scrollX, c.sixteenths) << c.points;
    EXPECT_EQ(a.totals().scrollY, 0);
  }

  MotionAccumulator a;
  a.addPointer(1.0 / 64, 0);
  EXPECT_EQ(a.totals().pointerX, 0);
  a.addPointer(1.0 / 64, 0);  // together half a sixteenth: nothing was lost to the first rounding
  EXPECT_EQ(a.totals().pointerX, 1);
  EXPECT_EQ(a.totals(), a.totals());
}

TEST(MotionAccumulatorTest, ReceiverSeesTheSmallStepAcrossTheWrap) {
  MotionAccumulator a;
  // This is 2^31 - 16 sixteenths, still positive. One more point makes 2^31, which wraps to the
  // lowest negative value, yet the difference is still 16.
  a.addPointer(134217727.0, 0);  // 2^27 - 1 points
  const MotionTotals before = a.totals();
  a.addPointer(1.0, 0);
  const MotionTotals after = a.totals();
  EXPECT_LT(after.pointerX, 0);
  EXPECT_EQ((after - before).pointerX, 16);
}

TEST(MotionAccumulatorTest, NonFiniteAndOverflowingDeltasAreIgnored) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double huge = std::numeric_limits<double>::max();
  MotionAccumulator a;
  a.addPointer(1, 2);
  a.addPointer(nan, inf);
  // Each axis is filtered by itself: the infinite x is dropped while the 0.5 in the same call
  // counts as 8 sixteenths.
  a.addScroll(-inf, 0.5);
  EXPECT_EQ(a.totals(), (MotionTotals{16, 32, 0, 8}));
  a.addPointer(huge, 0);
  a.addPointer(huge, 0);  // would overflow the sum to infinity
  EXPECT_EQ(a.px, huge);
  // The sum returns to 0, not to the 1 added at the start: next to a value this large one point is
  // lost to double precision. The 0.5 that follows therefore gives 8 and not 24.
  a.addPointer(-huge, 0);
  a.addPointer(0.5, 0);
  EXPECT_EQ(a.totals().pointerX, 8);
}

TEST(MotionAccumulatorTest, HugeSumsWrapLikeTheirLow32Bits) {
  struct Case {
    double points;
    std::int32_t sixteenths;
  } cases[] = {
      {576460752303423488.0, 0},           // 2^59 points = 2^63 sixteenths
      {576460752303423488.0 + 128, 2048},  // next representable value above 2^59
      {-576460752303423488.0 - 128, -2048},
      {288230376151711744.0 + 64, 1024},  // 2^58 + 64: below 2^59, through int64
  };
  // For 2^59 + 128 the reduction modulo 2^28 leaves 128, and 16 times that is 2048; fmod keeps the
  // sign, hence -2048 for the negative row. For 2^58 + 64 the product is 2^62 + 1024, whose low 32
  // bits are 1024.
  for (const auto& c : cases) EXPECT_EQ(MotionAccumulator::sixteenths(c.points), c.sixteenths) << c.points;
}

}  // namespace
}  // namespace qx
