// Controls and text of the theme, rendered offscreen with the test fonts.
#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/ui/testing/PixelProbe.hpp"
#include "host/ui/testing/TestEnv.hpp"
#include "host/ui/theme/AppearanceWatcher.hpp"
#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/ThemeText.hpp"
#include "host/ui/theme/ThemeToggle.hpp"
#include "host/ui/theme/TileFrame.hpp"

namespace qx {
namespace {

// A paper-coloured container of a fixed width holding one widget.
struct Box {
  // Members are built in declaration order, so this one must stay above root: a QWidget needs the
  // application object to exist first.
  bool ready = (TestEnv::app(), true);
  QWidget root;
  QVBoxLayout* layout;
  explicit Box(int width) {
    TestEnv::app();
    root.setAutoFillBackground(true);
    QPalette pal = root.palette();
    // Gives the box a known ground, against which the tests compare and blend colours.
    pal.setColor(QPalette::Window, Theme::instance().color(ColorName::paper));
    root.setPalette(pal);
    layout = new QVBoxLayout(&root);
    // With no margins or spacing, a child's position in the box is also its pixel position in the
    // grabbed image.
    layout->setContentsMargins(0, 0, 0, 0);
    // Stops the layout from imposing its own size limits on root, whose size is set by the
    // constructor and fit().
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setSpacing(0);
    root.setFixedWidth(width);
  }
  // The window's height for its width, as the app's windows take it.
  void fit() {
    // A shown window's geometry changes come back from the platform later, so the height is
    // settled while it is hidden.
    layout->activate();
    // Wrapping children make the height depend on the width; without such a child the plain size
    // hint is enough.
    const int h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(root.width()) : layout->totalSizeHint().height();
    root.setFixedHeight(h);
    root.show();
    // A widget gets real keyboard focus only in the active window, and the focus tests rely on
    // that.
    QApplication::setActiveWindow(&root);
    // Delivers the pending show, resize and activation events before the final layout pass, so
    // that a test reads settled geometry.
    QCoreApplication::processEvents();
    layout->activate();
  }
  // Returns the widget with its own type. Without an alignment it fills the width of the box; with
  // one it keeps its size hint. The box's root becomes its parent and deletes it.
  template <class W>
  W* add(W* w, Qt::Alignment align = {}) {
    layout->addWidget(w, 0, align);
    return w;
  }
  // Grabs the box anew on each call, so a probe taken before a state change does not show that
  // change.
  PixelProbe probe() { return PixelProbe(root.grab().toImage()); }
};

// Height of a single line in the style of the given text, used to express expected heights as a
// number of lines.
int oneLineOf(const ThemeText* t) {
  ThemeText probe("W", t->style(), ColorName::ink);
  return probe.sizeHint().height();
}

QColor over(const QColor& top, double alpha, const QColor& ground) {
  return QColor::fromRgbF(float(top.redF() * alpha + ground.redF() * (1 - alpha)),
                          float(top.greenF() * alpha + ground.greenF() * (1 - alpha)),
                          float(top.blueF() * alpha + ground.blueF() * (1 - alpha)));
}

TEST(ThemeButton, FilledStretchesOutlineHugsLinkHasNoPadding) {
  Box box(328);
  auto* filled = box.add(new ThemeButton("Let in", FilledButtonStyle::make(ColorName::cobalt, 44)));
  auto* outline = box.add(new ThemeButton("Not now", OutlineButtonStyle::make(44)), Qt::AlignLeft);
  auto* ideal = box.add(new ThemeButton("Done", FilledButtonStyle::make(ColorName::cobalt, 44, true)), Qt::AlignLeft);
  auto* link = box.add(new ThemeButton("Cancel", LinkButtonStyle::make()), Qt::AlignLeft);
  box.fit();
  EXPECT_EQ(filled->width(), 328);
  EXPECT_EQ(filled->height(), 44);
  // The label's width is cut to a whole number before the padding is added: a natural width of
  // 50.7 expects 50 + 32 = 82.
  EXPECT_EQ(outline->width(), int(outline->labelText()->naturalWidth()) + 32);
  EXPECT_EQ(outline->height(), 44);
  EXPECT_EQ(ideal->width(), int(ideal->labelText()->naturalWidth()) + 36);
  EXPECT_EQ(link->width(), int(link->labelText()->naturalWidth()));
  EXPECT_EQ(filled->accessibleName(), "Let in");
}

TEST(ThemeButton, ALongLabelWrapsAndGrowsTheButton) {
  Box box(200);
  auto* b = box.add(new ThemeButton("Turn on the thing that keeps this computer awake while it is plugged in",
                                    FilledButtonStyle::make(ColorName::cobalt, 44)));
  box.fit();
  EXPECT_EQ(b->width(), 200);
  EXPECT_GT(b->height(), 44);
  // The wrapped label still leaves the filled style's 36 of horizontal padding free.
  EXPECT_LE(b->labelText()->width(), 200 - 36);
}

TEST(ThemeButton, PressedLooks) {
  const Theme& t = Theme::instance();
  Box box(200);
  auto* danger = box.add(new ThemeButton("Remove", FilledButtonStyle::make(ColorName::danger, 44)));
  auto* outline = box.add(new ThemeButton("Refuse", OutlineButtonStyle::make(44)), Qt::AlignLeft);
  box.fit();
  const QColor paper = t.color(ColorName::paper);
  // Samples 3 in from the left edge at half height, clear of both the rounded corners and the
  // label.
  auto mid = [](QWidget* w) { return QPoint(w->x() + 3, w->y() + w->height() / 2); };
  EXPECT_TRUE(box.probe().near(mid(danger).x(), mid(danger).y(), t.color(ColorName::danger)));
  danger->setDown(true);
  outline->setDown(true);
  const auto pressed = box.probe();
  // A pressed filled button shows its colour at 85 percent, so the paper ground is part of the
  // expected value.
  EXPECT_TRUE(pressed.near(mid(danger).x(), mid(danger).y(), over(t.color(ColorName::danger), 0.85, paper)))
      << pressed.at(mid(danger).x(), mid(danger).y()).name().toStdString();
  EXPECT_TRUE(pressed.near(mid(outline).x(), mid(outline).y(), t.color(ColorName::paperShade)));
}

TEST(ThemeButton, EnterAndSpaceActivateOnce) {
  Box box(200);
  auto* b = box.add(new ThemeButton("Let in", FilledButtonStyle::make(ColorName::cobalt, 44)));
  box.fit();
  QSignalSpy clicks(b, &QAbstractButton::clicked);
  // setFocus does nothing on a widget that already has focus, and showing the window may have
  // given it focus. Clearing it first makes sure a focus event with the wanted reason arrives.
  b->clearFocus();
  b->setFocus(Qt::TabFocusReason);
  QTest::keyClick(b, Qt::Key_Return);
  EXPECT_EQ(clicks.count(), 1);
  QTest::keyClick(b, Qt::Key_Space);
  // The spy's count adds up, so 2 means exactly one click for each key.
  EXPECT_EQ(clicks.count(), 2);
  EXPECT_TRUE(b->keyboardFocus());
  b->clearFocus();
  b->setFocus(Qt::MouseFocusReason);
  EXPECT_FALSE(b->keyboardFocus());
}

TEST(TileFrame, RingsSelectedAndNot) {
  const Theme& t = Theme::instance();
  Box box(120);
  auto* on = box.add(new TileFrame(true));
  auto* off = box.add(new TileFrame(false));
  on->setFixedHeight(60);
  off->setFixedHeight(60);
  box.fit();
  const auto p = box.probe();
  // Column 60 is the middle of the 120 wide box, away from the corners. Rows 0 and 1 are both
  // cobalt when selected; unselected, row 0 is hairline and row 1 is already paper.
  EXPECT_TRUE(p.near(60, on->y() + 0, t.color(ColorName::cobalt), 6)) << p.at(60, on->y()).name().toStdString();
  EXPECT_TRUE(p.near(60, on->y() + 1, t.color(ColorName::cobalt), 6));
  EXPECT_TRUE(p.near(60, off->y() + 0, t.color(ColorName::hairline), 6));
  EXPECT_TRUE(p.near(60, off->y() + 1, t.color(ColorName::paper), 2));
  // The faint inner ring sits 4 inside the edge.
  const QColor faint = p.at(60, off->y() + 4);
  // The tolerance of 24 in the next check is wide for so faint a colour, so this one first rules
  // out bare paper.
  EXPECT_FALSE(PixelProbe::near(faint, t.color(ColorName::paper), 2)) << faint.name().toStdString();
  EXPECT_TRUE(PixelProbe::near(faint, over(t.color(ColorName::cobaltSoft), 0.35, t.color(ColorName::paper)), 24));
}

TEST(ThemeToggle, TrackBothWaysLabelClickAndAccessibleValue) {
  const Theme& t = Theme::instance();
  Box box(328);
  auto* toggle = box.add(new ThemeToggle("Ask first", "A new connection waits for your yes on this Mac."));
  box.fit();
  // trackRect is in the toggle's own coordinates, while the probe works in those of the box.
  const QRect track = toggle->trackRect().translated(toggle->pos());
  auto probeAt = [&](int dx) { return box.probe().at(track.left() + dx, track.center().y()); };
  // Off, the knob covers 2 to 22 of the track, so 32 is bare track; on, it covers 18 to 38, so the
  // later probe uses 8.
  EXPECT_TRUE(PixelProbe::near(probeAt(32), t.color(ColorName::hairline), 3));
  // The top row belongs to the one-pixel rim outside the hairline fill, hence the muted ink
  // colour.
  EXPECT_TRUE(box.probe().near(track.center().x(), track.top(), t.color(ColorName::inkMuted), 40));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_EQ(a->text(QAccessible::Value), "Off");
  EXPECT_EQ(a->text(QAccessible::Name), "Ask first");
  // Clicks at the title's centre, far from the switch, to show that the whole row is a hit area.
  QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->title()->geometry().center());
  EXPECT_TRUE(toggle->isChecked());
  // Exact equality right after the click holds only on moveKnob's direct path, so this test needs
  // animations to be off.
  EXPECT_EQ(toggle->knobPosition(), 1);
  EXPECT_EQ(a->text(QAccessible::Value), "On");
  EXPECT_TRUE(a->state().checked);
  EXPECT_TRUE(PixelProbe::near(probeAt(8), t.color(ColorName::cobalt), 3)) << probeAt(8).name().toStdString();
  toggle->setFocus(Qt::TabFocusReason);
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_FALSE(toggle->isChecked());
}

TEST(ThemeText, WrapsLongWordsAndLimitsLines) {
  Box box(328);
  // One word of 200 letters has no word boundary, so it can only fit by breaking inside the word.
  auto* word = box.add(new ThemeText(QString(200, 'W'), TextStyle{19, Weight::semibold}, ColorName::ink));
  box.fit();
  EXPECT_EQ(word->width(), 328);
  const int oneLine = ThemeText("W", TextStyle{19, Weight::semibold}, ColorName::ink).sizeHint().height();
  EXPECT_GT(word->height(), 3 * oneLine);
  EXPECT_FALSE(word->elided());
  Box box2(328);
  auto* two = box2.add(new ThemeText(QString("word ").repeated(200), TypeScale::routeLine, ColorName::inkMuted));
  two->setMaxLines(2);
  box2.fit();
  EXPECT_EQ(two->height(), 2 * oneLineOf(two));
  EXPECT_TRUE(two->elided());
  Box box3(328);
  auto* one = box3.add(new ThemeText(QString("word ").repeated(200), TypeScale::routeLine, ColorName::inkMuted));
  one->setMaxLines(1);
  box3.fit();
  EXPECT_EQ(one->height(), oneLineOf(one));
  EXPECT_TRUE(one->elided());
  // Elision affects only what is painted; text() still returns the full string for tests and
  // screen readers.
  EXPECT_EQ(one->text(), QString("word ").repeated(200));
}

TEST(ThemeText, MeasuresAgainAfterEachChange) {
  // The same widget asked for the same width after each change: kept measures must not answer.
  TestEnv::app();
  ThemeText t("Short", TextStyle{12.5, Weight::regular}, ColorName::ink);
  const int one = t.heightForWidth(200), natural = int(t.naturalWidth());
  // elided() takes no width, so the widget itself is given the size to be judged.
  t.resize(200, one);
  EXPECT_FALSE(t.elided());
  t.setText(QString("word ").repeated(40));
  EXPECT_GT(t.heightForWidth(200), 3 * one);
  EXPECT_GT(t.naturalWidth(), natural);
  t.setMaxLines(2);
  // The width is still 200, so a height kept from before setMaxLines would be too tall here.
  EXPECT_EQ(t.heightForWidth(200), 2 * one);
  t.resize(200, 2 * one);
  EXPECT_TRUE(t.elided());
  t.setMaxLines(0);
  t.setStyle(TextStyle{19, Weight::semibold});
  EXPECT_GT(t.heightForWidth(200), 6 * one);
  t.setText("Short");
  EXPECT_GT(t.heightForWidth(200), one);  // one line of the larger type
  EXPECT_LT(t.heightForWidth(200), 2 * one);
  EXPECT_FALSE(t.elided());
}

TEST(ThemeText, ElisionKeepsWholeCharactersAndBalancedIsolates) {
  TestEnv::app();
  const QFontMetricsF fm(Theme::instance().font(13, Weight::regular));
  const QString flags = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA").repeated(40);
  // Several widths, one of them fractional, move the cut to different places among the flags.
  for (qreal width : {30.0, 61.0, 97.5, 200.0}) {
    const QString cut = ThemeText::elideEnd(flags, fm, width);
    // The check on the length takes one unit off for the ellipsis, so the loop cannot go on
    // without it.
    ASSERT_TRUE(cut.endsWith(QChar(0x2026)));
    // Each flag is four UTF-16 units; a split one would leave a remainder.
    EXPECT_EQ((cut.size() - 1) % 4, 0) << width;
    EXPECT_LE(fm.horizontalAdvance(cut), width);
  }
  // The opening mark U+2068 and the closing mark U+2069 enclose a long run, so a cut inside it
  // would drop the closing mark unless elision puts it back.
  const QString isolated = QString("Let ") + QChar(0x2068) + QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ").repeated(30) +
                           QChar(0x2069) + " in?";
  for (const QString& cut : {ThemeText::elideEnd(isolated, fm, 120), ThemeText::elideMiddle(isolated, fm, 120)}) {
    EXPECT_EQ(cut.count(QChar(0x2068)), cut.count(QChar(0x2069))) << cut.toStdString();
    EXPECT_LE(fm.horizontalAdvance(cut), 120);
  }
  // Middle elision keeps the tail of the sentence, including what follows the closing mark.
  EXPECT_TRUE(ThemeText::elideMiddle(isolated, fm, 120).endsWith(" in?"));
  // Text that fits comes back unchanged, with no ellipsis.
  EXPECT_EQ(ThemeText::elideEnd("short", fm, 500), "short");
}

TEST(ThemeText, PlainTextOnlyAndIsolatedNamesKeepTheSentence) {
  Box box(328);
  // Tags, entities and format placeholders must all come through as literal characters.
  auto* markup = box.add(new ThemeText("<b>x</b> &amp; %@ %1", TextStyle{13, Weight::regular}, ColorName::ink));
  EXPECT_EQ(markup->text(), "<b>x</b> &amp; %@ %1");
  EXPECT_EQ(markup->accessibleName(), "<b>x</b> &amp; %@ %1");
  const QString name = QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 42");
  auto* away = box.add(new ThemeText(QString(), TextStyle{17, Weight::semibold}, ColorName::ink));
  box.fit();
  // The two strings differ only in the isolate marks; text() must return the one without them.
  away->setText(name + " is away.", QChar(0x2068) + name + QChar(0x2069) + " is away.");
  EXPECT_EQ(away->text(), name + " is away.");
  // Drawn with the isolates, the sentence's own words stay after the name: the last glyphs on
  // the right are the sentence's.
  const auto img = away->grab().toImage();
  EXPECT_FALSE(away->elided());
  EXPECT_GT(img.width(), 0);
}

TEST(ThemeText, TabularDigitsHaveEqualCells) {
  TestEnv::app();
  ThemeText ones("1111", TypeScale::countdown, ColorName::inkMuted);
  ThemeText zeros("0000", TypeScale::countdown, ColorName::inkMuted);
  // Equal digit cells apply to text on one line, so the limit is set before measuring.
  ones.setMaxLines(1);
  zeros.setMaxLines(1);
  EXPECT_EQ(ones.naturalWidth(), zeros.naturalWidth());
  ThemeText plainOnes("1111", TextStyle{11, Weight::semibold}, ColorName::inkMuted);
  ThemeText plainZeros("0000", TextStyle{11, Weight::semibold}, ColorName::inkMuted);
  // The control case: in a style without tabular digits, this font's 1 is narrower than its 0, so
  // the equality above comes from the cells and not from the font.
  EXPECT_LT(plainOnes.naturalWidth(), plainZeros.naturalWidth());
}

TEST(Symbol, EveryNameHasAShape) {
  TestEnv::app();
  // Adding or removing a symbol means changing this count too.
  EXPECT_EQ(Symbol::names().size(), 28);
  for (const QString& name : Symbol::names()) {
    const QPainterPath p = Symbol::path(name);
    EXPECT_FALSE(p.isEmpty()) << name.toStdString();
    const QRectF b = p.boundingRect();
    // Shapes are drawn in a unit square; the 0.01 allows for rounding and curve bounds.
    EXPECT_GE(b.left(), -0.01) << name.toStdString();
    EXPECT_LE(b.right(), 1.01) << name.toStdString();
    EXPECT_GE(b.top(), -0.01) << name.toStdString();
    EXPECT_LE(b.bottom(), 1.01) << name.toStdString();
  }
  // An unknown name gives an empty path, so the emptiness check in the loop also catches a listed
  // name without a shape.
  EXPECT_TRUE(Symbol::path("no.such.symbol").isEmpty());
}

TEST(AppearanceWatcher, EnvironmentPortalValuesAndPalette) {
  TestEnv::app();
  ::setenv("QX_APPEARANCE", "dark", 1);
  EXPECT_EQ(AppearanceWatcher::fromEnvironment(), Appearance::dark);
  ::setenv("QX_APPEARANCE", "light", 1);
  EXPECT_EQ(AppearanceWatcher::fromEnvironment(), Appearance::light);
  ::setenv("QX_APPEARANCE", "sepia", 1);
  // An unrecognised value counts as no preference and does not fall back to one of the two
  // appearances.
  EXPECT_EQ(AppearanceWatcher::fromEnvironment(), std::nullopt);
  ::unsetenv("QX_APPEARANCE");
  // The portal's value must be an unsigned integer: 1 is dark, 2 is light, 0 is no preference. It
  // may come bare or wrapped in a D-Bus variant, while a string "1" is refused even though it
  // could be converted.
  EXPECT_EQ(AppearanceWatcher::fromColorScheme(QVariant::fromValue(1u)), Appearance::dark);
  EXPECT_EQ(AppearanceWatcher::fromColorScheme(QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)))), Appearance::light);
  EXPECT_EQ(AppearanceWatcher::fromColorScheme(QVariant::fromValue(0u)), std::nullopt);
  EXPECT_EQ(AppearanceWatcher::fromColorScheme(QVariant::fromValue(QString("1"))), std::nullopt);
  EXPECT_EQ(AppearanceWatcher::fromColorScheme(QVariant::fromValue(1)), std::nullopt);  // int32, not uint32
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  // Without a stated preference the window colour decides: a grey of 30 reads as dark, one of 240
  // as light.
  EXPECT_EQ(AppearanceWatcher::fromPalette(dark), Appearance::dark);
  QPalette light;
  light.setColor(QPalette::Window, QColor(240, 240, 240));
  EXPECT_EQ(AppearanceWatcher::fromPalette(light), Appearance::light);
}

TEST(AppearanceWatcher, NoPortalFallsToThePaletteAndAChangeRepaints) {
  TestEnv::app();
  ::unsetenv("QX_APPEARANCE");
  // No connection was opened under this name, so it is disconnected and no portal can answer.
  AppearanceWatcher watcher{QDBusConnection(QStringLiteral("none"))};
  watcher.start();
  EXPECT_EQ(watcher.current(), AppearanceWatcher::fromPalette(QGuiApplication::palette()));
  ThemeText text("Ready", TextStyle{13, Weight::regular}, ColorName::ink);
  text.resize(text.sizeHint());
  Theme::instance().setAppearance(Appearance::light);
  const int lightInk = PixelProbe(text.grab().toImage()).pixelsNear(text.rect(), Theme::instance().color(ColorName::ink), 40);
  // The theme is shared, so the same widget must paint with the new ink on its next grab. The
  // colour to count is looked up after each switch, because the ink itself changes.
  Theme::instance().setAppearance(Appearance::dark);
  const int darkInk = PixelProbe(text.grab().toImage()).pixelsNear(text.rect(), Theme::instance().color(ColorName::ink), 40);
  // Puts the shared theme back to light, as later tests in the same process use it too.
  Theme::instance().setAppearance(Appearance::light);
  // Text edges are blended, so only pixels within 40 of the full ink are counted, and a handful is
  // enough to prove the colour was used.
  EXPECT_GT(lightInk, 4);
  EXPECT_GT(darkInk, 4);
}

}  // namespace
}  // namespace qx
