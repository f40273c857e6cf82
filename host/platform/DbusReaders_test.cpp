// The D-Bus adapters against fakes on private buses: the owner check through polkit and the
// session lock through logind and the screen saver.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "host/core/fakes/FakeMainLoop.hpp"
#include "host/platform/PolkitOwnerCheck.hpp"
#include "host/platform/QtMainLoop.hpp"
#include "host/platform/SessionLockReader.hpp"
#include "testing/DbusDaemon.hpp"
#include "testing/FakeLogind.hpp"
#include "testing/FakePolkit.hpp"
#include "testing/FakeScreenSaver.hpp"
#include "testing/Require.hpp"

namespace qx {
namespace {

using testing::DbusDaemon;
using testing::FakePolkit;

// Qt allows one application object per process, so all tests share this one. It is never deleted,
// and argc and argv are static because Qt keeps referring to them.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "dbus-readers";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Qt keeps connections in a process-wide table by name: a second call with a name still in use
// returns the existing connection and ignores the address.
QDBusConnection connect(const std::string& address, const QString& name) {
  return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

// Turns the event loop until done or the bound passes.
bool turnUntil(const std::function<bool()>& done, int ms = 5000) {
  // The condition is tested before the clock, so a result that is already there counts even with
  // the time used up.
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Each test gets its own pair of buses, so a fake registered in one test is not seen by the next.
class DbusReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
    app();
    system = std::make_unique<DbusDaemon>();
    DbusDaemon::Options options;
    options.type = DbusDaemon::Type::session;
    session = std::make_unique<DbusDaemon>(options);
  }
  void TearDown() override {
    // Without this the next test would get the old connection, to a bus that is gone, under the
    // same name. It runs before the fixture's members are destroyed, so the daemons still exist
    // here.
    QDBusConnection::disconnectFromBus("qx-system");
    QDBusConnection::disconnectFromBus("qx-session");
  }
  std::unique_ptr<DbusDaemon> system;
  std::unique_ptr<DbusDaemon> session;
};

TEST_F(DbusReaders, OwnerCheckAnswersAsPolkitDoes) {
  struct Case {
    FakePolkit::Answer answer;
    bool confirmed;
  } cases[] = {
      {FakePolkit::Answer::authorized, true},   {FakePolkit::Answer::notAuthorized, false},
      {FakePolkit::Answer::challenge, false},   {FakePolkit::Answer::cancelled, false},
      {FakePolkit::Answer::failed, false},      {FakePolkit::Answer::never, false},
  };
  auto loop = std::make_shared<QtMainLoop>();
  auto bus = connect(system->address(), "qx-system");
  ASSERT_TRUE(bus.isConnected());
  FakePolkit polkit(system->address(), FakePolkit::Answer::authorized);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    polkit.setAnswer(c.answer);
    // The short limit is for the case that never answers, where only the timeout can produce the
    // no.
    PolkitOwnerCheck check(bus, loop, std::chrono::milliseconds(300));
    std::vector<bool> answers;
    check.confirm("reason", [&](bool yes) { answers.push_back(yes); });
    EXPECT_TRUE(answers.empty());  // never inline
    ASSERT_TRUE(turnUntil([&] { return !answers.empty(); }));
    // The condition is never true, so this just turns the loop for 400 ms. That outlasts the 300
    // ms limit, so a timeout answering a second time would show up as an extra element.
    turnUntil([] { return false; }, 400);  // nothing more arrives
    EXPECT_EQ(answers, std::vector<bool>{c.confirmed});
    const auto call = polkit.calls().back();
    EXPECT_EQ(call.subjectKind, "system-bus-name");
    // The subject has to be the unique name of the very connection that makes the call.
    EXPECT_EQ(call.subjectName, bus.baseService().toStdString());
    EXPECT_EQ(call.action, "com.zorvane.qx.allow-outside");
    EXPECT_EQ(call.flags, 1U);
    if (c.answer == FakePolkit::Answer::never) {
      // The cancel is sent without waiting for a reply, so the fake may record it after the answer
      // has arrived.
      ASSERT_TRUE(turnUntil([&] { return !polkit.cancelled().empty(); }));
      EXPECT_EQ(polkit.cancelled().back(), call.cancellationID);
    }
  }
  // Fresh cancellation ids.
  const auto calls = polkit.calls();
  EXPECT_NE(calls[0].cancellationID, calls[1].cancellationID);
}

// The first connection works but has no polkit behind it, so the call fails; the second was never
// opened and is refused before any call. Both answers still have to come on a later turn.
TEST_F(DbusReaders, OwnerCheckWithoutPolkitOrBusSaysNo) {
  auto loop = std::make_shared<QtMainLoop>();
  auto bus = connect(system->address(), "qx-system");
  for (auto connection : {bus, QDBusConnection(QStringLiteral("qx-none"))}) {
    PolkitOwnerCheck check(connection, loop, std::chrono::milliseconds(2000));
    std::vector<bool> answers;
    check.confirm("reason", [&](bool yes) { answers.push_back(yes); });
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(turnUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{false});
  }
}

TEST_F(DbusReaders, SessionLockFromTheHintOrTheScreenSaver) {
  const std::string id = qEnvironmentVariable("XDG_SESSION_ID").toStdString();
  testing::FakeLogind::Options options;
  // c7 carries this process's pid. If XDG_SESSION_ID names another session, that one is added with
  // pid 0 and is the one the reader is expected to follow.
  options.sessions = {{"c7", static_cast<std::uint32_t>(::getpid()), false}};
  if (!id.empty() && id != "c7") options.sessions.push_back({id, 0, false});
  testing::FakeLogind logind(system->address(), options);
  testing::FakeScreenSaver saver(session->address());
  SessionLockReader reader(connect(system->address(), "qx-system"), connect(session->address(), "qx-session"));
  EXPECT_FALSE(reader.locked());
  const std::string found = id.empty() ? "c7" : id;
  logind.setLocked(found, true);
  EXPECT_TRUE(reader.locked());
  logind.setLocked(found, false);
  // The hint was cleared just before, so only the screen saver can make the next reading true.
  saver.setActive(true);  // a locker that sets no hint
  EXPECT_TRUE(reader.locked());
  saver.setActive(false);
  EXPECT_FALSE(reader.locked());
}

TEST_F(DbusReaders, NoLogindNoScreenSaverOrAStalledOneIsNotLocked) {
  {
    // Both buses are up, but neither service is registered on them.
    SessionLockReader reader(connect(system->address(), "qx-system"), connect(session->address(), "qx-session"));
    EXPECT_FALSE(reader.locked());
  }
  QDBusConnection::disconnectFromBus("qx-session");
  // The fake is active but does not reply, so a reader that got its state would report locked.
  testing::FakeScreenSaver stalled(session->address(), {.active = true, .answer = false});
  SessionLockReader reader(QDBusConnection(QStringLiteral("qx-none")), connect(session->address(), "qx-session"));
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(reader.locked());
  EXPECT_LT(timer.elapsed(), 2000);  // bounded by the call's timeout, not the fake
  // Shows that the screen saver was really asked; a reader that skipped the call would also be
  // quick and say false.
  EXPECT_GE(stalled.calls(), 1);
}

}  // namespace
}  // namespace qx
