// The appearance from a stand-in desktop portal on a private session bus, followed live.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "host/ui/testing/TestEnv.hpp"
#include "host/ui/theme/AppearanceWatcher.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeText.hpp"
#include "testing/DbusDaemon.hpp"
#include "testing/FakeSettingsPortal.hpp"
#include "testing/Require.hpp"

namespace qx {
namespace {

using testing::DbusDaemon;
using testing::FakeSettingsPortal;

// Counts paint events per receiving object while installed on the application. Returning false
// lets each event continue to its widget, so counting does not stop the painting.
class PaintCounter : public QObject {
 public:
  std::map<QObject*, int> counts;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++counts[o];
    return false;
  }
};

// Runs events until done or 5 seconds have passed.
bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more after the loop, so a condition met by the very last batch of events still
  // counts.
  return done();
}

TEST(AppearancePortal, DarkFromThePortalThenLightOnItsSignal) {
  QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
  // The application must exist before the bus connection and the widget are made, and it starts
  // out light, so a later dark reading has to come from the portal.
  TestEnv::app();
  ::unsetenv("QX_APPEARANCE");
  DbusDaemon bus({.type = DbusDaemon::Type::session});
  FakeSettingsPortal portal(bus.address());
  // Set before the watcher starts, so that its first Read finds it; fromColorScheme() maps 1 to
  // dark and 2 to light.
  portal.preset("org.freedesktop.appearance", "color-scheme", std::uint32_t{1});
  {
    // A connection name of its own keeps this private bus apart from the user's session bus. The
    // enclosing block destroys the watcher and this handle before the name is disconnected.
    auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("portal-test"));
    ASSERT_TRUE(connection.isConnected()) << qPrintable(connection.lastError().message());
    AppearanceWatcher watcher(connection);
    watcher.start();
    EXPECT_EQ(watcher.current(), Appearance::dark);
    EXPECT_EQ(Theme::instance().appearance(), Appearance::dark);
    EXPECT_GE(portal.reads(), 1);

    ThemeText text("Ready", TextStyle{13, Weight::regular}, ColorName::ink);
    text.resize(text.sizeHint());
    text.show();
    // Lets the paints caused by showing the text happen now, so that those counted below belong to
    // the change of appearance.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    portal.set("org.freedesktop.appearance", "color-scheme", std::uint32_t{2});
    // Both conditions are awaited because the watcher's value changes before the repaint event is
    // delivered.
    EXPECT_TRUE(spinUntil([&] { return watcher.current() == Appearance::light && counter.counts[&text] > 0; }));
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(Theme::instance().appearance(), Appearance::light);
    // Back to dark, then a value of another type falls through to the palette rule (light here).
    portal.set("org.freedesktop.appearance", "color-scheme", std::uint32_t{1});
    EXPECT_TRUE(spinUntil([&] { return watcher.current() == Appearance::dark; }));
    // The fallback has to be light for the next step to prove anything: the watcher is dark at
    // this point, so a switch to light shows that the palette was consulted.
    ASSERT_EQ(AppearanceWatcher::fromPalette(QGuiApplication::palette()), Appearance::light);
    portal.set("org.freedesktop.appearance", "color-scheme", std::string("dark"));
    EXPECT_TRUE(spinUntil([&] { return watcher.current() == Appearance::light; }));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("portal-test"));
  // Theme is shared by the whole process, so the light appearance is put back for the tests that
  // follow.
  Theme::instance().setAppearance(Appearance::light);
}

// No portal is created on this bus, so start() is expected to reach its last branch. The wanted
// value is computed from the palette rather than written down, which keeps the test independent of
// the style's colours.
TEST(AppearancePortal, ABusWithoutThePortalGivesThePaletteRule) {
  QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
  TestEnv::app();
  ::unsetenv("QX_APPEARANCE");
  DbusDaemon bus({.type = DbusDaemon::Type::session});
  {
    auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("no-portal"));
    ASSERT_TRUE(connection.isConnected());
    AppearanceWatcher watcher(connection);
    watcher.start();
    EXPECT_EQ(watcher.current(), AppearanceWatcher::fromPalette(QGuiApplication::palette()));
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("no-portal"));
  Theme::instance().setAppearance(Appearance::light);
}

}  // namespace
}  // namespace qx
