// The pointer drawings and the tray pictures, probed as images.
#include <QAccessible>
#include <QPainter>

#include <gtest/gtest.h>

#include "host/ui/drawings/AppGlyph.hpp"
#include "host/ui/drawings/LinkDrawing.hpp"
#include "host/ui/drawings/MenuBarImage.hpp"
#include "host/ui/drawings/PointerPainter.hpp"
#include "host/ui/drawings/RosettePattern.hpp"
#include "host/ui/testing/PixelProbe.hpp"
#include "host/ui/testing/TestEnv.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {
namespace {

// Probe positions are in the picture's 18-unit grid. Multiplying by s turns them into device
// pixels, so the same spots are checked at both ratios.
TEST(MenuBarImage, LiveAndIdlePictures) {
  TestEnv::app();
  for (double ratio : {1.0, 2.0}) {
    const PixelProbe live(MenuBarImage::image(true, Appearance::light, 18, ratio));
    const int s = int(ratio);
    // QImage::width() counts device pixels whatever the device pixel ratio: 18 at ratio 1, 36 at
    // ratio 2.
    EXPECT_EQ(live.image().width(), 18 * s);
    EXPECT_TRUE(live.near(14 * s, 14 * s, Theme::toQColor(Palette::alarmRed), 3));
    // Inside the pointer, away from its edge: the brand blue.
    EXPECT_TRUE(live.near(int(5.5 * s), int(8 * s), Theme::toQColor(Palette::brandBlue), 3));
    // The bottom left corner lies outside the drawing and must stay fully transparent.
    EXPECT_EQ(live.at(0, 17 * s).alpha(), 0);
  }
  for (Appearance a : {Appearance::light, Appearance::dark}) {
    // At ratio 2 the probes below are doubled: (11, 16) is the live test's (5.5, 8) inside the
    // pointer, and (28, 28) is its red dot at (14, 14).
    const PixelProbe idle(MenuBarImage::image(false, a, 18, 2));
    const QColor ink = Theme::toQColor(Palette::resolve(ColorName::ink, a));
    // The left edge of the pointer is stroked; its inside is empty; no dot.
    EXPECT_TRUE(idle.near(8, 16, ink, 40)) << idle.at(8, 16).name().toStdString();
    EXPECT_EQ(idle.at(11, 16).alpha(), 0);
    EXPECT_EQ(idle.at(28, 28).alpha(), 0);
  }
  // Sizes are listed in pixels, so 18 at ratio 2 counts as 36 and stays distinct from 18, 22 and
  // 24.
  EXPECT_EQ(MenuBarImage::icon(true, Appearance::dark).availableSizes().size(), 4);
}

TEST(Drawings, AbsentFromTheAccessibilityTree) {
  TestEnv::app();
  AppGlyph glyph(30);
  RosettePattern rosette(58, ColorName::cobaltSoft, 0.18);
  LinkDrawing link;
  // The list type is spelled out because three different pointer types would not deduce to one.
  for (QWidget* w : std::initializer_list<QWidget*>{&glyph, &rosette, &link}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    // ASSERT stops the test here, since the next lines dereference the interface.
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->state().invisible);
    EXPECT_TRUE(a->text(QAccessible::Name).isEmpty());
  }
}

TEST(Drawings, GlyphLinkAndRosettePaintWhereTheirGeometrySays) {
  TestEnv::app();
  QImage glyph(100, 100, QImage::Format_ARGB32_Premultiplied);
  glyph.fill(Qt::transparent);
  {
    QPainter p(&glyph);
    AppGlyph::paint(p, 100);
  }
  const PixelProbe g(glyph);
  EXPECT_TRUE(g.near(50, 6, Theme::instance().color(ColorName::cobaltDeep), 3));  // the ring, 4..12
  // Just past the ring's inner edge at 12, so the white tile shows again.
  EXPECT_TRUE(g.near(50, 14, Theme::toQColor(Palette::white), 3));
  EXPECT_TRUE(g.near(39, 50, Theme::toQColor(Palette::brandBlue), 3));  // inside the pointer

  QImage link(176, 200, QImage::Format_ARGB32_Premultiplied);
  // White lines would not show on a transparent or white ground, so the image starts in the accent
  // colour.
  link.fill(Theme::instance().color(ColorName::cobaltDeep));
  {
    QPainter p(&link);
    LinkDrawing::paint(p, link.size());
  }
  const PixelProbe l(link);
  EXPECT_TRUE(l.near(40, 180, Theme::toQColor(Palette::white), 8));   // laptop base
  // Thin, antialiased lines may cover a pixel only in part, hence 60 here against 8 for the base.
  EXPECT_TRUE(l.near(110, 4, Theme::toQColor(Palette::white), 60));  // display top edge
  EXPECT_TRUE(l.near(12, 83, Theme::toQColor(Palette::white), 60));  // badge ring's left
  EXPECT_TRUE(l.near(100, 110, Theme::instance().color(ColorName::cobaltDeep), 2));

  // Smaller than one cell of 58, yet large enough for the ring about the corner: it meets the left
  // edge near y = 7.54, inside the probe's rows 6 to 8.
  QImage rosette(30, 30, QImage::Format_ARGB32_Premultiplied);
  rosette.fill(Qt::black);
  {
    QPainter p(&rosette);
    RosettePattern::paint(p, rosette.size(), 58, Qt::white);
  }
  // The ring around the grid point (0, 0), radius 7.54.
  EXPECT_GT(PixelProbe(rosette).inkPixels(QRect(0, 6, 3, 3), Qt::black, 64), 0);
}

}  // namespace
}  // namespace qx
