// The window owners over a model on the fakes, offscreen.
#include <QAccessible>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "host/core/fakes/HostModelFixture.hpp"
#include "host/ui/testing/PixelProbe.hpp"
#include "host/ui/testing/TestEnv.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/marks/CodeText.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/ThemeText.hpp"
#include "host/ui/theme/ThemeToggle.hpp"
#include "host/ui/views/AccessPicker.hpp"
#include "host/ui/views/ApprovalView.hpp"
#include "host/ui/views/DevicesSection.hpp"
#include "host/ui/views/HostCheckView.hpp"
#include "host/ui/views/HostPanel.hpp"
#include "host/ui/views/PairingQuestion.hpp"
#include "host/ui/views/PermissionCard.hpp"
#include "host/ui/windows/HostViews.hpp"

namespace qx {
namespace {

struct Env {
  bool ready = (TestEnv::app(), true);
  HostModelFixture f;
  std::unique_ptr<HostViews> views;
  int quits = 0;
  explicit Env(HostModelFixture::Setup setup = {}, bool tray = false) : f(std::move(setup)) {
    ViewContext c;
    c.model = f.shared();
    c.defaults = f.defaults;
    c.urlOpener = f.opener;
    c.clock = f.clock;
    c.build = f.build.get();
    c.hasTray = tray;
    c.quit = [this] { ++quits; };
    views = std::make_unique<HostViews>(c, QrMaker{});
  }
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

HostService::PairingRequest request(std::uint32_t id, std::string name) { return {id, std::move(name)}; }

TEST(ApprovalWindow, AnswersOnlyTheShownRequestAndOnce) {
  Env e;
  e.f.send(request(1, "First"));
  e.views->approvalShow();
  auto& approval = e.views->approval();
  ASSERT_TRUE(approval.isVisible());
  QuestionView* shown = approval.view()->question();
  ASSERT_NE(shown, nullptr);
  // A second request arrives between show and click: the old question answers nothing.
  e.f.send(request(2, "Second"));
  shown->yesButton()->click();
  EXPECT_EQ(e.f.service().count("answerPairing(1,true)") + e.f.service().count("answerPairing(2,true)"), 0u)
      << ::testing::PrintToString(e.f.service().calls);
  ASSERT_TRUE(e.f.model().pairingRequest());
  EXPECT_EQ(e.f.model().pairingRequest()->id, 2u);
  // The shown one, pressed twice, is answered once and the window closes.
  e.views->approvalShow();
  QuestionView* second = approval.view()->question();
  ASSERT_NE(second, nullptr);
  second->yesButton()->click();
  second->yesButton()->click();
  std::size_t answers = 0;
  for (const auto& c : e.f.service().calls) answers += c.starts_with("answerPairing") ? 1 : 0;
  EXPECT_EQ(answers, 1u);
  EXPECT_FALSE(second->yesButton()->isEnabled());
  EXPECT_FALSE(approval.isVisible());
}

TEST(ApprovalWindow, HeightFollowsContentAndClosesWhenNothingIsLeft) {
  Env e;
  e.f.send(request(1, "Pad"));
  e.views->approvalShow();
  auto* w = e.views->approval().window();
  e.settle();
  EXPECT_EQ(w->width(), 380);
  EXPECT_GE(w->height(), 220);
  const int shortHeight = w->height();
  e.f.send(request(2, std::string(300, 'W')));
  e.settle();
  EXPECT_EQ(w->width() - (w->scrollArea()->verticalScrollBar()->isVisible() ? w->scrollArea()->verticalScrollBar()->width() : 0), 380);
  EXPECT_GT(w->height(), shortHeight);
  // Answered in the panel: nothing left to ask, the window shuts itself.
  e.f.model().answerPairing(2, false);
  e.settle();
  EXPECT_FALSE(e.views->approval().isVisible());
}

TEST(ApprovalWindow, EscapeAndCloseAnswerNothing) {
  Env e;
  e.f.send(HostService::ConnectRequest{HostModelFixture::device("c", "Phone")});
  e.views->approvalShow();
  QTest::keyClick(e.views->approval().window(), Qt::Key_Escape);
  EXPECT_FALSE(e.views->approval().isVisible());
  EXPECT_EQ(e.f.model().connectRequests().size(), 1u);
  e.views->approvalShow();
  e.views->approval().window()->close();
  EXPECT_EQ(e.f.model().connectRequests().size(), 1u);
  e.views->approvalShow();
  ASSERT_NE(e.views->approval().view()->question(), nullptr);
  e.views->approval().view()->question()->yesButton()->click();
  EXPECT_EQ(e.f.service().count("approve(c,true)"), 1u) << ::testing::PrintToString(e.f.service().calls);
  EXPECT_TRUE(e.f.model().connectRequests().empty());
}

TEST(CheckWindow, ReusedFreshAndFollowsItsHeight) {
  Env e;
  e.views->checkShow();
  auto* w = e.views->check().window();
  auto* first = e.views->check().view();
  e.settle();
  EXPECT_EQ(w->width(), 440);
  const int before = w->height();
  const auto rowsBefore = first->lines().size();
  e.f.send(HostService::Failed{HostService::Failure::saveDevices});
  e.settle();
  EXPECT_EQ(first->lines().size(), rowsBefore + 1);
  EXPECT_GT(w->height(), before);
  EXPECT_EQ(first->dividerCount(), int(first->lines().size()) - 1);
  w->close();
  e.views->checkShow();
  EXPECT_EQ(e.views->check().window(), w);
  EXPECT_NE(e.views->check().view(), first);
  EXPECT_TRUE(w->isVisible());
}

TEST(Windows, PermissionWatchIsBalancedOverTwoWindows) {
  Env e;
  auto& m = e.f.model();
  EXPECT_EQ(m.permissionWatchers(), 0);
  e.views->firstRunShowIfNeeded();
  e.views->checkShow();
  EXPECT_EQ(m.permissionWatchers(), 2);
  e.views->check().close();
  EXPECT_EQ(m.permissionWatchers(), 1);
  EXPECT_TRUE(m.permissionPolling());
  e.views->firstRun().close();
  EXPECT_EQ(m.permissionWatchers(), 0);
  EXPECT_FALSE(m.permissionPolling());
}

TEST(FirstRunWindow, OfferedOnceOnlyWithoutDevices) {
  {
    Env e;
    e.f.service().deviceList = {HostModelFixture::device("d", "Phone")};
    e.f.send(HostService::Paired{HostModelFixture::device("d", "Phone")});
    e.views->firstRunShowIfNeeded();
    EXPECT_FALSE(e.views->firstRunIsVisible());
    EXPECT_FALSE(e.f.defaults->boolean("firstRunShown"));
  }
  {
    Env e;
    e.f.defaults->setBoolean("firstRunShown", true);
    e.views->firstRunShowIfNeeded();
    EXPECT_FALSE(e.views->firstRunIsVisible());
  }
  {
    Env e;
    e.views->firstRunShowIfNeeded();
    EXPECT_TRUE(e.views->firstRunIsVisible());
    EXPECT_EQ(e.f.defaults->boolean("firstRunShown"), true);
    EXPECT_EQ(e.views->firstRun().window()->width(), 702);
    auto* w = e.views->firstRun().window();
    auto* later = w->findChild<ThemeButton*>("later");
    ASSERT_NE(later, nullptr);
    later->click();
    EXPECT_FALSE(e.views->firstRunIsVisible());
    e.views->firstRunShowIfNeeded();  // the flag holds
    EXPECT_FALSE(e.views->firstRunIsVisible());
    e.views->firstRunToFront();  // a pairing request brings the kept window back
    EXPECT_EQ(e.views->firstRun().window(), w);
  }
}

TEST(FirstRunWindow, AnswersTheQuestionItShows) {
  Env e;
  e.views->firstRunShowIfNeeded();
  e.f.send(request(4, "Anna's iPhone"));
  e.settle();
  auto* w = e.views->firstRun().window();
  auto* letIn = w->findChild<ThemeButton*>("let-in");
  ASSERT_NE(letIn, nullptr);
  letIn->click();
  EXPECT_EQ(e.f.service().count("answerPairing(4,true)"), 1u) << ::testing::PrintToString(e.f.service().calls);
}

TEST(PanelPlacement, UnderOrAboveTheAnchorAndInsideTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  const QSize size(362, 500);
  struct Case {
    QRect anchor;
    QPoint pointer;
    QPoint want;
  } cases[] = {
      {QRect(600, 0, 24, 24), {}, QPoint(611 - 181, 24)},         // top tray: under it
      {QRect(600, 776, 24, 24), {}, QPoint(611 - 181, 276)},      // bottom tray: above it
      {QRect(1270, 0, 10, 24), {}, QPoint(1280 - 362, 24)},       // right edge: clamped
      {QRect(0, 0, 10, 24), {}, QPoint(0, 24)},                   // left edge
      {QRect(), QPoint(300, 100), QPoint(300 - 181, 100)},        // no anchor: the pointer
      {QRect(), QPoint(300, 700), QPoint(300 - 181, 200)},        // pointer low: above it
      {QRect(600, 300, 24, 24), {}, QPoint(611 - 181, 300)},      // under it, kept on screen
  };
  for (const auto& c : cases) EXPECT_EQ(panelPosition(c.anchor, c.pointer, size, screen), c.want) << c.want.x() << "," << c.want.y();
  // Taller than the screen: pinned to the top.
  EXPECT_EQ(panelPosition(QRect(600, 776, 24, 24), {}, QSize(362, 900), screen).y(), 0);
}

TEST(PanelWindow, ToggleWithItsGuard) {
  Env e({}, true);
  auto& panel = e.views->panel();
  e.views->panelToggle(QRect(600, 0, 24, 24));
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(panel.window()->width(), 362);  // 360 and its 1-point frame
  e.views->panelToggle(QRect(600, 0, 24, 24));
  EXPECT_FALSE(panel.isVisible());
  e.views->panelToggle(QRect(600, 0, 24, 24));  // the click that hid it
  EXPECT_FALSE(panel.isVisible());
  QTest::qWait(PanelWindow::guardMs + 50);
  e.views->panelToggle(QRect(600, 0, 24, 24));
  EXPECT_TRUE(panel.isVisible());
  QTest::keyClick(panel.window(), Qt::Key_Escape);
  EXPECT_FALSE(panel.isVisible());
}

TEST(HostPanel, SectionsFollowTheModelAndActionsReachIt) {
  Env e;
  e.views->panelShow();
  HostPanel* p = e.views->panel().panel();
  auto& m = e.f.model();
  EXPECT_EQ(p->shownSection(), MainSection::status);
  auto* pair = p->findChild<ThemeButton*>("let-new-device-in");
  ASSERT_NE(pair, nullptr);
  pair->click();
  e.settle();
  EXPECT_EQ(p->shownSection(), MainSection::code);
  auto* cancel = p->findChild<ThemeButton*>("cancel-code");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  e.settle();
  EXPECT_FALSE(m.code());
  EXPECT_EQ(e.f.service().count("closePairing"), 1u) << ::testing::PrintToString(e.f.service().calls);
  // The switches write the model.
  p->askFirst()->click();
  EXPECT_TRUE(m.askFirst());
  // Off wins over everything.
  e.f.send(request(3, "X"));
  EXPECT_EQ(p->shownSection(), MainSection::pairingQuestion);
  p->picker()->tiles()[0]->click();
  EXPECT_EQ(m.access(), HostModel::Access::off);
  EXPECT_EQ(p->shownSection(), MainSection::off);
  // The outside tile is inert while outside reach cannot be offered.
  EXPECT_FALSE(p->picker()->tiles()[2]->isEnabled());
  // Quit runs the entry's action.
  p->findChild<ThemeButton*>("quit")->click();
  EXPECT_EQ(e.quits, 1);
}

TEST(HostPanel, RemovingADeviceConfirmsInPlace) {
  Env e;
  std::vector<PairedDevice> list;
  for (int i = 0; i < 5; ++i) list.push_back(HostModelFixture::device("d" + std::to_string(i), "Phone " + std::to_string(i)));
  e.f.service().deviceList = list;
  e.f.send(HostService::Paired{list.back()});
  e.views->panelShow();
  HostPanel* p = e.views->panel().panel();
  DevicesView* d = p->devices();
  EXPECT_EQ(d->scrollArea()->height(), 119);
  EXPECT_TRUE(d->scrollArea()->isVisibleTo(p));
  ASSERT_NE(d->removeButton("d3"), nullptr);
  EXPECT_EQ(d->removeButton("d3")->accessibleName(), "Remove Phone 3");
  d->removeButton("d3")->click();
  e.settle();
  EXPECT_EQ(p->removing(), "d3");
  ASSERT_NE(d->confirmButton(), nullptr);
  EXPECT_EQ(QApplication::focusWidget() == d->cancelButton() || !e.views->panel().window()->isActiveWindow(), true);
  d->confirmButton()->click();
  e.settle();
  EXPECT_EQ(e.f.service().count("forget(d3)"), 1u);
  EXPECT_EQ(e.f.model().devices().size(), 4u);
  EXPECT_FALSE(p->removing());
}

// Counts paint events per widget.
class PaintCounter : public QObject {
 public:
  std::map<QObject*, int> counts;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++counts[o];
    return false;
  }
};

TEST(PairingCodeBlock, ATickRepaintsOnlyTheCountdown) {
  Env e;
  e.f.model().startPairing();
  e.views->panelShow();
  e.settle();
  auto* block = dynamic_cast<PairingCodeBlock*>(e.views->panel().panel()->mainWidget());
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->timer().isActive());
  const QString first = block->countdown()->text();
  QTest::qWait(100);
  PaintCounter idle;
  qApp->installEventFilter(&idle);
  for (int i = 0; i < 10; ++i) e.settle();
  qApp->removeEventFilter(&idle);
  // Nothing repaints while nothing changes.
  EXPECT_TRUE(idle.counts.empty()) << idle.counts.size() << " widgets painted while idle";
  PaintCounter counter;
  qApp->installEventFilter(&counter);
  for (int i = 0; i < 10; ++i) {
    e.f.clock->advance(1);
    block->tick();
    e.settle();
  }
  qApp->removeEventFilter(&counter);
  EXPECT_NE(block->countdown()->text(), first);
  EXPECT_GE(counter.counts[block->countdown()], 5);
  for (const auto& [object, n] : counter.counts) {
    if (object != block->countdown() && object != e.views->panel().window()->windowHandle()) {
      EXPECT_EQ(n, idle.counts[object]) << object->metaObject()->className() << " " << qPrintable(object->objectName());
    }
  }
  e.views->panel().hide();
  EXPECT_FALSE(block->timer().isActive());
}

TEST(Accessibility, RolesNamesAndStates) {
  Env e;
  e.f.model().startPairing();
  e.views->panelShow();
  e.settle();
  HostPanel* p = e.views->panel().panel();
  auto* home = p->picker()->tiles()[1];
  QAccessibleInterface* tile = QAccessible::queryAccessibleInterface(home);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->role(), QAccessible::Button);
  EXPECT_EQ(tile->text(QAccessible::Name), "Home network only");
  EXPECT_TRUE(home->selected());
  EXPECT_TRUE(tile->state().selected);
  EXPECT_TRUE(tile->state().selectable);
  auto* off = p->picker()->tiles()[0];
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(off)->state().selected);
  // A typed lookup finds only its own kind: a button of that name is no text.
  EXPECT_NE(p->findChild<ThemeButton*>("copy-link"), nullptr);
  EXPECT_EQ(p->findChild<ThemeText*>("copy-link"), nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(p->picker())->text(QAccessible::Name), "Who can reach this Mac");
  QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(p->askFirst());
  EXPECT_EQ(toggle->role(), QAccessible::CheckBox);
  EXPECT_EQ(toggle->text(QAccessible::Value), "Off");
  auto* code = p->findChild<CodeText*>();
  ASSERT_NE(code, nullptr);
  // 16 characters and 3 hyphens, each a word.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(code)->text(QAccessible::Name).count(' '), 16 + 3 - 1);
}

TEST(AccessPicker, OutsideSelectedWhileItCannotBeOfferedIsDimmedAndInert) {
  Env e;
  e.f.forceAccess(HostModel::Access::outside);
  e.views->panelShow();
  e.settle();
  AccessPicker* picker = e.views->panel().panel()->picker();
  AccessTile* outside = picker->tiles()[2];
  EXPECT_TRUE(outside->selected());
  EXPECT_FALSE(outside->isEnabled());
  EXPECT_TRUE(picker->note()->isVisibleTo(picker));
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(outside)->state().selected);
  // Drawn as the selected fill at 0.45 over the track.
  const Theme& t = Theme::instance();
  const QImage image = outside->parentWidget()->grab().toImage();
  const PixelProbe probe(image);
  const QPoint at = outside->geometry().topLeft() + QPoint(3, outside->height() / 2);
  // The track's ground, in the gap between two tiles.
  const QColor cobalt = t.color(ColorName::cobalt);
  const QColor ground = probe.at(picker->tiles()[1]->geometry().right() + 2, at.y());
  const QColor want = QColor::fromRgbF(float(cobalt.redF() * 0.45 + ground.redF() * 0.55),
                                       float(cobalt.greenF() * 0.45 + ground.greenF() * 0.55),
                                       float(cobalt.blueF() * 0.45 + ground.blueF() * 0.55));
  EXPECT_TRUE(probe.near(at.x(), at.y(), want, 3)) << probe.at(at.x(), at.y()).name().toStdString() << " want "
                                                  << want.name().toStdString();
  // A click on it chooses nothing; the other tiles still choose.
  QTest::mouseClick(outside, Qt::LeftButton);
  EXPECT_EQ(e.f.model().access(), HostModel::Access::outside);
  picker->tiles()[1]->click();
  EXPECT_EQ(e.f.model().access(), HostModel::Access::home);
  EXPECT_FALSE(picker->tiles()[2]->selected());
}

TEST(PermissionCard, TitleAndChipShareTheFirstBaseline) {
  // Fresh: the screen card full, the other two compact; screen allowed: accessibility full.
  for (bool screen : {false, true}) {
    SCOPED_TRACE(screen ? "screen allowed" : "fresh");
    HostModelFixture::Setup setup;
    setup.environment = {{"REAL_INPUT", "1"}, {"REAL_CAPTURE", "1"}};
    Env e(setup);
    e.f.permissions.screen = screen;
    e.f.permissions.input = false;
    e.f.model().refreshPermissions();
    e.f.run();
    e.views->firstRunShowIfNeeded();
    e.settle();
    const auto cards = e.views->firstRun().window()->findChildren<PermissionCard*>();
    ASSERT_EQ(cards.size(), 3);
    for (PermissionCard* card : cards) {
      SCOPED_TRACE(card->accessibleName().toStdString());
      if (!card->chip()->isVisibleTo(card)) continue;
      const double title = card->title()->mapTo(card, QPoint(0, 0)).y() + card->title()->firstBaseline();
      const ThemeText* chip = card->chip()->text();
      const double chipLine = chip->mapTo(card, QPoint(0, 0)).y() + chip->firstBaseline();
      EXPECT_NEAR(title, chipLine, 1.0);
    }
  }
}

// The names of the controls Tab visits from no focus until it comes round again.
std::vector<std::string> tabWalk(QWidget* window, Qt::Key key = Qt::Key_Tab) {
  QApplication::setActiveWindow(window);
  if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
  std::vector<std::string> names;
  QWidget* first = nullptr;
  for (int i = 0; i < 120; ++i) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, key);
    QWidget* now = QApplication::focusWidget();
    if (!now || now == first) break;
    if (!first) first = now;
    names.push_back(now->objectName().toStdString());
  }
  return names;
}

TEST(Keyboard, TabFollowsTheVisualOrderInEachWindow) {
  using Show = std::function<FittedWindow*(Env&)>;
  const Show panel = [](Env& e) {
    e.views->panelShow();
    return e.views->panel().window();
  };
  const struct Case {
    const char* name;
    bool realPermissions;
    std::function<void(HostModelFixture&)> before;
    Show show;
    std::function<void(Env&)> after;  // changes while the window is open
    std::vector<std::string> order;
  } cases[] = {
      {"panel ready", false, [](HostModelFixture&) {}, panel, [](Env&) {},
       {"access-off", "access-home", "let-new-device-in", "ask-first", "keep-awake", "connection-check", "quit"}},
      {"panel code after status", false, [](HostModelFixture&) {}, panel,
       [](Env& e) {
         e.f.model().startPairing();
         e.f.run();
       },
       // The rebuilt section keeps its place, not the end of the creation order.
       {"access-off", "access-home", "copy-link", "cancel-code", "ask-first", "keep-awake", "connection-check", "quit"}},
      {"panel devices confirming", false,
       [](HostModelFixture& f) {
         std::vector<PairedDevice> list;
         for (int i = 0; i < 3; ++i) list.push_back(HostModelFixture::device("d" + std::to_string(i), "Phone"));
         f.service().deviceList = list;
         f.send(HostService::Paired{list.back()});
       },
       panel, [](Env& e) { e.views->panel().panel()->setRemoving("d1"); },
       {"access-off", "access-home", "let-new-device-in", "ask-first", "keep-awake", "remove-d0", "cancel-remove", "remove",
        "remove-d2", "connection-check", "quit"}},
      {"approval", false, [](HostModelFixture& f) { f.send(HostService::PairingRequest{4, "Pad"}); },
       [](Env& e) {
         e.views->approvalShow();
         return e.views->approval().window();
       },
       [](Env&) {}, {"refuse", "let-in"}},
      {"first run", true, [](HostModelFixture&) {},
       [](Env& e) {
         e.views->firstRunShowIfNeeded();
         return e.views->firstRun().window();
       },
       [](Env&) {}, {"open-screen", "open-accessibility", "let-new-device-in", "later"}},
      {"check with problems", true,
       [](HostModelFixture& f) { f.send(HostService::Failed{HostService::Failure::saveDevices}); },
       [](Env& e) {
         e.views->checkShow();
         return e.views->check().window();
       },
       [](Env&) {},
       {"open-system-settings-screen-notyet", "open-system-settings-input-notyet",
        "open-system-settings-localnetworkunknown"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostModelFixture::Setup setup;
    if (c.realPermissions) setup.environment = {{"REAL_INPUT", "1"}, {"REAL_CAPTURE", "1"}};
    Env e(setup);
    if (c.realPermissions) {
      e.f.permissions.screen = false;
      e.f.permissions.input = false;
      e.f.model().refreshPermissions();
      e.f.run();
    }
    c.before(e.f);
    FittedWindow* w = c.show(e);
    e.settle();
    c.after(e);
    e.settle();
    const auto forward = tabWalk(w);
    EXPECT_EQ(forward, c.order);
    auto backward = tabWalk(w, Qt::Key_Backtab);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
  }
}

// Tabs until the named control has focus; false when it never does.
bool tabTo(QWidget* window, const QString& name) {
  QApplication::setActiveWindow(window);
  for (int i = 0; i < 200; ++i) {
    QWidget* f = QApplication::focusWidget();
    if (f && f->objectName() == name) return true;
    QTest::keyClick(f ? f : window, Qt::Key_Tab);
  }
  return false;
}

TEST(Keyboard, KeysActOnTheFocusedControlAndEscapeCloses) {
  {
    Env e;
    e.views->panelShow();
    auto* w = e.views->panel().window();
    ASSERT_TRUE(tabTo(w, "ask-first"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(e.f.model().askFirst());
    // Enter on a focused tile chooses it.
    ASSERT_TRUE(tabTo(w, "access-off"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(e.f.model().access(), HostModel::Access::off);
  }
  {
    Env e;
    e.f.send(HostService::ConnectRequest{HostModelFixture::device("c", "Phone")});
    e.views->approvalShow();
    auto* w = e.views->approval().window();
    // Enter with nothing focused answers nothing: there is no default button.
    QApplication::setActiveWindow(w);
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(e.f.model().connectRequests().size(), 1u);
    ASSERT_TRUE(tabTo(w, "let-in"));
    QWidget* letIn = QApplication::focusWidget();
    QTest::keyClick(letIn, Qt::Key_Return);
    QTest::keyClick(letIn, Qt::Key_Return);
    EXPECT_EQ(e.f.service().count("approve(c,true)"), 1u) << ::testing::PrintToString(e.f.service().calls);
  }
  // Escape closes each window.
  const struct {
    const char* name;
    std::function<FittedWindow*(Env&)> show;
  } windows[] = {
      {"panel", [](Env& e) { e.views->panelShow(); return e.views->panel().window(); }},
      {"check", [](Env& e) { e.views->checkShow(); return e.views->check().window(); }},
      {"first run", [](Env& e) { e.views->firstRunShowIfNeeded(); return e.views->firstRun().window(); }},
  };
  for (const auto& c : windows) {
    SCOPED_TRACE(c.name);
    Env e;
    FittedWindow* w = c.show(e);
    ASSERT_TRUE(w->isVisible());
    // From a focused control: the key travels up to the window.
    QApplication::setActiveWindow(w);
    QTest::keyClick(w, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
  }
}

TEST(Keyboard, TabIntoALongDeviceListScrollsTheRowIntoView) {
  Env e;
  std::vector<PairedDevice> list;
  for (int i = 0; i < 50; ++i) list.push_back(HostModelFixture::device("d" + std::to_string(i), "Phone"));
  e.f.service().deviceList = list;
  e.f.send(HostService::Paired{list.back()});
  e.views->panelShow();
  e.settle();
  auto* w = e.views->panel().window();
  QScrollArea* area = e.views->panel().panel()->devices()->scrollArea();
  for (const char* name : {"remove-d40", "remove-d49"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(tabTo(w, name));
    QWidget* row = QApplication::focusWidget();
    const QRect inViewport(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
    EXPECT_TRUE(area->viewport()->rect().contains(inViewport)) << inViewport.y() << " in " << area->viewport()->height();
  }
}

}  // namespace
}  // namespace qx
