#include "host/app/HostApp.hpp"

#include <gtest/gtest.h>

#include "host/core/fakes/HostModelFixture.hpp"

namespace qx {
namespace {

struct Log {
  std::vector<std::string> calls;
  bool firstRunVisible = false;
};

class RecordingViews : public Views {
 public:
  explicit RecordingViews(Log& log) : log_(log) {}
  void panelToggle(const QRect&) override { log_.calls.push_back("panelToggle"); }
  void panelShow() override { log_.calls.push_back("panelShow"); }
  void approvalShow() override { log_.calls.push_back("approvalShow"); }
  void firstRunShowIfNeeded() override { log_.calls.push_back("firstRunShowIfNeeded"); }
  bool firstRunIsVisible() const override { return log_.firstRunVisible; }
  void firstRunToFront() override { log_.calls.push_back("firstRunToFront"); }
  void checkShow() override { log_.calls.push_back("checkShow"); }
  QIcon trayIcon(bool) const override { return {}; }
  QString trayText(bool live) const override { return live ? "live" : "idle"; }

 private:
  Log& log_;
};

struct AppHarness {
  std::shared_ptr<FakeMainLoop> loop = std::make_shared<FakeMainLoop>();
  std::shared_ptr<FakeVersionCheck> versions = std::make_shared<FakeVersionCheck>();
  FakeServiceMaker maker;
  FakePermissionReader permissions;
  FakeLockReader lock;
  settings::BuildSettings build{{{"QXVersionsURL", "https://updates.example.test/v.json"}}, "1.0", ""};
  Log log;
  std::vector<double> slept;
  std::unique_ptr<HostApp> app;

  AppHarness() {
    HostApp::Config config;
    config.options.loopbackOnly = true;
    config.options.advertise = false;
    config.deps = HostModelFixture::fakeDeps(loop, maker.factory(), &build, permissions.reader(), lock.reader());
    config.deps.versions = versions;
    config.makeViews = [this](ViewContext context) {
      log.calls.push_back(std::string("views(started=") + (maker.service->started() ? "yes" : "no") +
                          ",tray=" + (context.hasTray ? "yes" : "no") + ")");
      EXPECT_EQ(context.model.get() != nullptr, true);
      return std::make_unique<RecordingViews>(log);
    };
    config.sleep = [this](double s) { slept.push_back(s); };
    app = std::make_unique<HostApp>(std::move(config));
  }
  FakeService& service() { return *maker.service; }
  void send(HostService::Event event) {
    service().push(std::move(event));
    loop->runPending();
  }
};

TEST(HostApp, StartsInOrderAndOffersTheFirstRunOnTheNextTurn) {
  AppHarness h;
  EXPECT_EQ(h.log.calls, (std::vector<std::string>{"views(started=no,tray=no)", "panelShow"}));
  EXPECT_TRUE(h.service().started());
  EXPECT_EQ(h.versions->calls.size(), 1U);
  EXPECT_TRUE(h.maker.request->loopbackOnly);
  EXPECT_FALSE(h.maker.request->advertise);
  h.loop->runPending();
  EXPECT_EQ(h.log.calls.back(), "firstRunShowIfNeeded");
}

TEST(HostApp, RoutesEachQuestionToOneWindow) {
  AppHarness h;
  h.loop->runPending();
  h.log.calls.clear();
  // A pairing request while the first-run window is on screen: only brought to the front.
  h.log.firstRunVisible = true;
  h.send(HostService::PairingRequest{1, "Pad"});
  EXPECT_EQ(h.log.calls, std::vector<std::string>{"firstRunToFront"});
  // The question also stands in the model for the panel.
  EXPECT_TRUE(h.app->model().pairingRequest());
  // While that pairing question stands, any question brings the first-run window forward.
  h.send(HostService::ConnectRequest{HostModelFixture::device("01")});
  EXPECT_EQ(h.log.calls.back(), "firstRunToFront");
  // With no pairing question, a connection question goes to the approval window.
  h.app->model().answerPairing(1, false);
  h.send(HostService::ConnectRequest{HostModelFixture::device("01")});
  EXPECT_EQ(h.log.calls.back(), "approvalShow");
  // Without the first-run window on screen, a pairing request opens the approval window.
  h.log.firstRunVisible = false;
  h.send(HostService::PairingRequest{2, "Pad"});
  EXPECT_EQ(h.log.calls.back(), "approvalShow");
  EXPECT_EQ(h.log.calls.size(), 4U);
}

TEST(HostApp, QuitSendsTheGoodbyeWaitsAndPausesOnce) {
  AppHarness h;
  h.service().calls.clear();
  h.app->shutdown();
  h.app->shutdown();
  EXPECT_EQ(h.service().calls, (std::vector<std::string>{"stop(endedByHost)", "port"}));
  EXPECT_EQ(h.slept, std::vector<double>{0.15});
}

TEST(HostApp, LiveWhenSomeoneIsConnectedWithTheLinkUp) {
  AppHarness h;
  const auto a = HostModelFixture::device("0a");
  const auto b = HostModelFixture::device("0b");
  EXPECT_FALSE(HostApp::live(h.app->model()));
  h.send(HostService::Connected{a});
  h.send(HostService::Connected{b});
  h.send(HostService::LinkLost{a});
  EXPECT_TRUE(HostApp::live(h.app->model()));
  h.send(HostService::LinkLost{b});
  EXPECT_FALSE(HostApp::live(h.app->model()));
}

}  // namespace
}  // namespace qx
