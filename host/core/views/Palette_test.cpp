/*
 * Checks the palette against a second copy of its numbers, then the fixed colours, the name
 * lookups and the type scale. The expected rows repeat the values instead of reading them from the
 * palette, so an intended colour change has to be made in both places. The tests share nothing but
 * those constant rows and can run in any order.
 */
#include "host/core/views/Palette.hpp"

#include <gtest/gtest.h>

#include "host/core/views/TypeScale.hpp"

namespace qx {
namespace {

// Expected red, green and blue for one key. Alpha has no column because the test requires 1 for
// every named colour.
struct Row {
  const char* key;
  double light[3];
  double dark[3];
};

// The fractions as the system stores them; cobalt and danger light are the exact brand colours.
constexpr Row rows[] = {
    {"paper", {1, 1, 1}, {0.051, 0.0745, 0.1882}},
    {"paperTint", {0.9608, 0.9686, 0.9882}, {0.0784, 0.1059, 0.2392}},
    {"ink", {0.0706, 0.102, 0.2392}, {0.949, 0.9608, 0.9922}},
    {"inkMuted", {0.298, 0.3333, 0.4706}, {0.6824, 0.7216, 0.8549}},
    {"cobalt", {29.0 / 255, 63.0 / 255, 158.0 / 255}, {0.2431, 0.3765, 0.8157}},
    {"cobaltInk", {0.1137, 0.2471, 0.6196}, {0.6627, 0.7451, 0.9608}},
    {"cobaltDeep", {0.0745, 0.1569, 0.4196}, {0.1059, 0.1647, 0.4}},
    {"paperShade", {0.9137, 0.9333, 0.9804}, {0.1098, 0.1451, 0.3137}},
    {"cobaltSoft", {0.6235, 0.7059, 0.902}, {0.4078, 0.502, 0.7686}},
    {"hairline", {0.8353, 0.8667, 0.9451}, {0.1686, 0.2157, 0.4078}},
    {"dangerInk", {0.702, 0.149, 0.1176}, {1, 0.4784, 0.4314}},
    {"goodInk", {0.1176, 0.4784, 0.3216}, {0.3608, 0.7961, 0.5922}},
    {"danger", {179.0 / 255, 38.0 / 255, 30.0 / 255}, {0.7686, 0.2039, 0.1647}},
    {"onCobalt", {1, 1, 1}, {1, 1, 1}},
};

// Goes from key to name by scanning the table and from name to value by indexing it, so a table
// row out of enum order fails here even if its own numbers are right.
TEST(Palette, EveryValueMatchesItsFractions) {
  // Without this, a colour added to the palette but not to the rows would go unchecked.
  ASSERT_EQ(std::size(rows), colorNameCount);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const auto name = Palette::fromKey(row.key);
    // Must be an ASSERT: the lines below dereference name, which is empty for an unknown key.
    ASSERT_TRUE(name);
    const Rgba light = Palette::resolve(*name, Appearance::light), dark = Palette::resolve(*name, Appearance::dark);
    EXPECT_NEAR(light.r, row.light[0], 1e-12);
    EXPECT_NEAR(light.g, row.light[1], 1e-12);
    EXPECT_NEAR(light.b, row.light[2], 1e-12);
    EXPECT_NEAR(dark.r, row.dark[0], 1e-12);
    EXPECT_NEAR(dark.g, row.dark[1], 1e-12);
    EXPECT_NEAR(dark.b, row.dark[2], 1e-12);
    EXPECT_EQ(light.a, 1);
    EXPECT_EQ(dark.a, 1);
    EXPECT_EQ(Palette::key(*name), row.key);
  }
}

// Compares with ==, without a tolerance, so the brand colours must be the very same doubles as
// 29/255, 63/255 and so on.
TEST(Palette, BrandColoursAreExactAndFixedColoursAsGiven) {
  EXPECT_EQ(Palette::resolve(ColorName::cobalt, Appearance::light), Palette::brandBlue);
  EXPECT_EQ(Palette::resolve(ColorName::danger, Appearance::light), Palette::alarmRed);
  EXPECT_EQ(Palette::brandBlue, (Rgba{0.11372549019607843, 0.24705882352941178, 0.6196078431372549, 1}));
  EXPECT_EQ(Palette::alarmRed, (Rgba{0.7019607843137254, 0.14901960784313725, 0.11764705882352941, 1}));
  EXPECT_EQ(Palette::orange, (Rgba{1.0, 0.584, 0.0, 1}));
  EXPECT_EQ(Palette::white, (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(Palette::knobShadow, (Rgba{0, 0, 0, 0.18}));
  EXPECT_EQ(Palette::resolve(ColorName::onCobalt, Appearance::dark), Palette::white);
  EXPECT_EQ(Palette::resolve(ColorName::paper, Appearance::light), Palette::white);
}

TEST(Palette, AppearanceNames) {
  EXPECT_EQ(appearanceFromName("dark"), Appearance::dark);
  EXPECT_EQ(appearanceFromName("light"), Appearance::light);
  // The near misses pin an exact match: "Dark" rules out ignoring case and "darkish" rules out
  // matching a prefix.
  for (const char* other : {"", "Dark", "high-contrast", "darkish"}) EXPECT_FALSE(appearanceFromName(other)) << other;
  EXPECT_FALSE(Palette::fromKey("ocean"));
}

TEST(TypeScale, RowsAndToolkitSize) {
  EXPECT_TRUE(TypeScale::inScale(11, Weight::semibold));
  // Size 11 passes as semibold but not as regular, so size and weight count as a pair.
  EXPECT_FALSE(TypeScale::inScale(11, Weight::regular));
  EXPECT_TRUE(TypeScale::inScale(11.5, Weight::regular));
  EXPECT_TRUE(TypeScale::inScale(12.5, Weight::semibold));
  EXPECT_FALSE(TypeScale::inScale(25, Weight::semibold));
  EXPECT_FALSE(TypeScale::inScale(18, Weight::semibold));
  for (const auto style : {TypeScale::eyebrow, TypeScale::liveWord, TypeScale::routeLine, TypeScale::checkDetail,
                           TypeScale::linkButton, TypeScale::checkTitle, TypeScale::buttonLabel, TypeScale::countdown})
    EXPECT_TRUE(TypeScale::inScale(style.size, style.weight)) << style.size;
  // Pixels become points at 72 to the inch: 12.5 * 72 / 96 = 9.375, and at 72 dpi the size stays
  // as it is.
  EXPECT_DOUBLE_EQ(TypeScale::toolkitPointSize(12.5, 96), 9.375);
  EXPECT_DOUBLE_EQ(TypeScale::toolkitPointSize(12, 72), 12);
}

}  // namespace
}  // namespace qx
