// The status and text marks: dots, line limits, the seal, check lines and the code.
#include <QAccessible>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "host/ui/marks/CheckLine.hpp"
#include "host/ui/marks/CodeText.hpp"
#include "host/ui/marks/Eyebrow.hpp"
#include "host/ui/marks/LiveSeal.hpp"
#include "host/ui/marks/RouteLine.hpp"
#include "host/ui/testing/PixelProbe.hpp"
#include "host/ui/testing/TestEnv.hpp"
#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/ThemeText.hpp"

namespace qx {
namespace {

// Marks are added first, then fit() is called once, and only then is geometry read or a mark
// grabbed.
struct Column {
  // Members are initialised in the order they are declared, so this runs TestEnv::app() before
  // root is built; Qt allows no QWidget before the QApplication exists.
  bool ready = (TestEnv::app(), true);
  QWidget root;
  QVBoxLayout* layout;
  explicit Column(int width) {
    TestEnv::app();
    layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout must not size root itself: the width stays as given, even at 40 where the seal
    // needs more, and fit() sets the height.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    root.setFixedWidth(width);
  }
  // The window's height for its width, as the app's windows take it.
  void fit() {
    // A shown window's geometry changes come back from the platform later, so the height is
    // settled while it is hidden.
    layout->activate();
    // Wrapped text has no single right height, so a layout holding such marks is asked for the
    // height at root's width; otherwise the plain size hint will do.
    const int h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(root.width()) : layout->totalSizeHint().height();
    root.setFixedHeight(h);
    root.show();
    QApplication::setActiveWindow(&root);
    QCoreApplication::processEvents();
    layout->activate();
  }
  // Hands the mark back with its own type, so a test can create and keep it in one expression. The
  // layout makes root its parent, and root deletes it.
  template <class W>
  W* add(W* w, Qt::Alignment a = {}) {
    layout->addWidget(w, 0, a);
    return w;
  }
};

// The table pins the choice for each listed state. The drawn check uses attention, the one choice
// flagged true, and expects Palette::orange at the dot's centre.
TEST(RouteLine, DotColoursByState) {
  const struct {
    RouteState state;
    ColorChoice want;
  } cases[] = {
      {RouteState::ready, {false, ColorName::goodInk, {}}},  {RouteState::live, {false, ColorName::goodInk, {}}},
      {RouteState::connecting, {false, ColorName::cobaltInk, {}}}, {RouteState::attention, {true, ColorName::ink, Palette::orange}},
      {RouteState::problem, {false, ColorName::dangerInk, {}}}, {RouteState::notFound, {false, ColorName::hairline, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(routeDotColor(c.state), c.want) << int(c.state);
  Column col(300);
  auto* line = col.add(new RouteLine(RouteState::attention, "Allow Screen Recording first.", 2));
  col.fit();
  const QRectF dot = line->dotRect();
  const auto img = PixelProbe(line->grab().toImage());
  EXPECT_TRUE(img.near(int(dot.center().x()), int(dot.center().y()), Theme::toQColor(Palette::orange), 3));
}

TEST(RouteLine, DotRestsOnTheFirstBaselineAndLinesLimitTheText) {
  Column col(200);
  // Too long for two lines of the 185 pixels that the dot of 8 and the gap of 7 leave at width
  // 200.
  const QString longText = QString("It can come back without a new yes. Disconnect ends it. ").repeated(4);
  auto* one = col.add(new RouteLine(RouteState::ready, longText, 1));
  auto* two = col.add(new RouteLine(RouteState::notFound, longText, 2));
  auto* shortTwo = col.add(new RouteLine(RouteState::live, "Ready", 2));
  col.fit();
  EXPECT_DOUBLE_EQ(one->dotRect().bottom(), one->label()->y() + one->label()->firstBaseline());
  EXPECT_DOUBLE_EQ(one->dotRect().width(), 8);
  EXPECT_EQ(one->label()->x(), 8 + 7);
  EXPECT_TRUE(one->label()->elided());
  EXPECT_TRUE(two->label()->elided());
  EXPECT_GT(two->height(), one->height());
  // Taller than one line but under three, so the limit of 2 has cut the text there.
  EXPECT_LT(two->height(), 3 * one->height());
  EXPECT_FALSE(shortTwo->label()->elided());
  // The limit is a maximum: short text keeps the height of one line.
  EXPECT_EQ(shortTwo->height(), one->height());
}

TEST(LiveSeal, KeepsItsSizeInANarrowContainerAndIsOneElement) {
  Column col(40);
  auto* seal = col.add(new LiveSeal, Qt::AlignLeft);
  col.fit();
  // Confirms that a column of 40 really is too narrow, or the size checks below would prove
  // little.
  EXPECT_GT(seal->sizeHint().width(), 40);
  EXPECT_EQ(seal->minimumSizeHint(), seal->sizeHint());
  // The container's layout refuses to narrow it.
  EXPECT_GE(col.layout->totalMinimumSize().width(), seal->sizeHint().width());
  EXPECT_EQ(seal->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(seal->haloRect().width(), 16);
  EXPECT_EQ(seal->dotRect().width(), 9);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(seal);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->text(QAccessible::Name), "Live, someone is connected");
  EXPECT_EQ(a->childCount(), 0);
  const auto img = PixelProbe(seal->grab().toImage());
  const QPointF c = seal->dotRect().center();
  EXPECT_TRUE(img.near(int(c.x()), int(c.y()), Theme::instance().color(ColorName::dangerInk), 3));
}

TEST(CheckLine, EachForm) {
  Column col(396);
  // Both actions raise the same counter, so the single click further down must bring it to exactly
  // 1.
  int runs = 0;
  auto* bare = col.add(new CheckLine(StatusMarks::fine, "Kept awake while plugged in", std::nullopt, std::nullopt));
  auto* withAction = col.add(new CheckLine(StatusMarks::needsAFix, "Home network only", std::nullopt,
                                           CheckLine::Action{"Home network only", [&] { ++runs; }}));
  auto* full = col.add(new CheckLine(StatusMarks::worthALook, QString("Local Network ").repeated(20),
                                     QString("macOS does not tell apps whether this is allowed."),
                                     CheckLine::Action{"Open System Settings", [&] { ++runs; }}));
  col.fit();
  EXPECT_FALSE(bare->detail()->isVisible());
  EXPECT_FALSE(bare->button()->isVisible());
  EXPECT_EQ(bare->title()->y(), 10);
  // The hidden detail and button must take no room: only the title with 10 above and 10 below is
  // left.
  EXPECT_EQ(bare->height(), 10 + bare->title()->height() + 10);
  // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach the first row
  // below it, then the gap of 6. A title at y 10 with height 20 has bottom 29 and puts the button
  // at 36.
  EXPECT_EQ(withAction->button()->y(), withAction->title()->geometry().bottom() + 1 + 6);
  EXPECT_EQ(withAction->button()->width(), withAction->button()->sizeHint().width());
  EXPECT_EQ(withAction->button()->height(), 30);
  withAction->button()->click();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(full->detail()->isVisible());
  EXPECT_FALSE(full->title()->elided());
  EXPECT_GT(full->title()->height(), 2 * bare->title()->height());
  EXPECT_EQ(full->symbol()->y(), 10);
  EXPECT_EQ(full->symbol()->width(), 20);
  struct {
    CheckLine* line;
    const char* spoken;
    ColorName color;
  } marks[] = {{bare, "Fine", ColorName::goodInk}, {withAction, "Needs a fix", ColorName::dangerInk},
               {full, "Worth a look", ColorName::cobaltInk}};
  for (const auto& m : marks) {
    EXPECT_EQ(m.line->symbol()->accessibleName(), m.spoken);
    EXPECT_EQ(m.line->symbol()->colorRole(), m.color);
  }
}

TEST(CodeText, SpacedSelectableAndSpelledOut) {
  TestEnv::app();
  CodeText code("AB12-CD", 25);
  // The hyphen is shown as a space, but the accessible name keeps it and sets every character
  // apart, so that the code can be spoken one character at a time.
  EXPECT_EQ(code.text(), "AB12 CD");
  EXPECT_EQ(code.accessibleName(), "A B 1 2 - C D");
  EXPECT_EQ(code.textFormat(), Qt::PlainText);
  EXPECT_TRUE(code.textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(code.font().weight(), QFont::DemiBold);
  EXPECT_NEAR(code.font().letterSpacing(), 1.5, 0.02);
  code.setCode("");
  EXPECT_EQ(code.text(), "");
  EXPECT_EQ(code.accessibleName(), "");
  // Plain text format keeps the tags as characters; read as rich text they would vanish into bold
  // type.
  code.setCode("<b>ABCD</b>");
  EXPECT_EQ(code.text(), "<b>ABCD</b>");
}

TEST(Eyebrow, UpperCaseDrawnKeyKept) {
  TestEnv::app();
  Eyebrow e("Allowed devices");
  // Upper case comes from the font, so text() still returns the string as it was given.
  EXPECT_EQ(e.text(), "Allowed devices");
  EXPECT_EQ(e.font().capitalization(), QFont::AllUppercase);
  EXPECT_NEAR(e.font().letterSpacing(), 1.3, 0.02);
  EXPECT_EQ(e.colorRole(), ColorName::inkMuted);
}

}  // namespace
}  // namespace qx
