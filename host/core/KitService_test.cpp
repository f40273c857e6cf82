// The model on a real host service, its main loop on a thread of its own: events cross from the
// service's queue through the pump in order, and nothing deadlocks or races.
#include "host/core/KitService.hpp"

#include <gtest/gtest.h>

#include "host/core/HostModel.hpp"
#include "host/core/KitAway.hpp"
#include "host/core/fakes/FakeService.hpp"
#include "host/core/StoreDefaults.hpp"
#include "host/core/fakes/HostModelFixture.hpp"
#include "host/core/fakes/FakePorts.hpp"
#include "host/core/fakes/ThreadMainLoop.hpp"
#include "kit/protocol/Hex.hpp"
#include "testing/RecordingSink.hpp"
#include "testing/TestController.hpp"
#include "testing/Wait.hpp"
#include "testing/service/ServiceFakes.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

// The kit service with the capture reports in the test's hand.
class ReportingService : public KitService {
 public:
  using KitService::KitService;
  // Keeps the callback instead of passing it to the base, so a test can fire it by hand. The mutex
  // is needed because the model sets it on the loop's thread and the test reads it on its own.
  void setOnCaptureFailure(std::function<void(bool)> report) override {
    std::lock_guard lock(mutex);
    this->report = std::move(report);
  }
  std::mutex mutex;
  std::function<void(bool)> report;
};

// Runs a HostModel over a real HostService, with the model living on the loop's thread and the
// test body on another. Everything that touches the model must therefore go through onMain or
// until. The network side stays on loopback and is not advertised.
struct Harness {
  std::shared_ptr<ThreadMainLoop> loop = ThreadMainLoop::make();
  std::shared_ptr<testing::MemoryDeviceStore> store = std::make_shared<testing::MemoryDeviceStore>();
  std::unique_ptr<testing::FakeEncoders> encoders = std::make_unique<testing::FakeEncoders>();
  std::shared_ptr<HostService> service;
  // Borrowed: ownership leaves with the ServiceParts handed to the model's dependencies, so it is
  // not to be used once the model is reset.
  ReportingService* port = nullptr;
  FakePermissionReader permissions;
  FakeLockReader lock;
  settings::BuildSettings build{{}, "1.0", ""};
  std::shared_ptr<HostModel> model;
  // Guards seen, which the loop's thread appends to and the test's thread reads.
  std::mutex seenMutex;
  std::vector<std::string> seen;  // event cases, in the order the model got them

  Harness() {
    HostService::Config c;
    c.macID = "00112233445566778899aabbccddeeff";
    c.name = "Pump Host";
    c.hostID = Bytes(16, 0x5A);
    c.store = store;
    c.sink = std::make_shared<testing::RecordingSink>();
    c.advertise = false;
    c.loopbackOnly = true;
    c.makeEncoder = encoders->factory();
    c.writeLine = [](const std::string&) {};
    c.hostID = Bytes(16, 0xAB);
    service = HostService::create(std::move(c));
    service->setSource(std::make_shared<testing::FakeScreenSource>());
    // The model is created, wired and started inside one sync call, so the constructor returns
    // with model set and no other thread has seen it half-built.
    model = loop->sync([this] {
      auto deps = HostModelFixture::fakeDeps(
          loop,
          [this](const ServiceRequest&) {
            auto p = std::make_unique<ReportingService>(service,
                                                        std::make_unique<KeepAwake>(true, [](const std::string&) {}));
            // Taken before the move below, after which p is null.
            port = p.get();
            return ServiceParts{std::move(p), nullptr};
          },
          &build, permissions.reader(), lock.reader());
      HostModel::Options options;
      options.environment = {{"REAL_CAPTURE", "1"}};
      options.advertise = false;
      options.loopbackOnly = true;
      auto m = HostModel::create(std::move(options), std::move(deps));
      // Set before start(), so that no call is missed between the two.
      m->setOnNeedsAnswer([this] {
        std::lock_guard l(seenMutex);
        seen.push_back("needsAnswer");
      });
      m->start();
      return m;
    });
  }
  ~Harness() {
    // The model must go on its own loop's thread, and before stop(), since sync needs a running
    // loop. A test that has already reset the model is fine: resetting a null pointer does
    // nothing.
    loop->sync([this] { model.reset(); });
    loop->stop();
    service->setSource(nullptr);
    (void)service->port();
    service.reset();
  }
  template <class F>
  auto onMain(F&& fn) {
    // The plain auto return type yields a value and not a reference, so nothing handed back refers
    // into the model's state on the other thread.
    return loop->sync(std::forward<F>(fn));
  }
  // Each poll runs the predicate on the loop's thread and then lets the loop go on, so events can
  // be handled between polls. Gives false when five seconds pass without a match.
  bool until(std::function<bool(HostModel&)> predicate) {
    return waitFor([&] { return onMain([&] { return predicate(*model); }); }, 5s);
  }
};

TEST(KitServicePump, PairsConnectsAndReportsThroughTheModel) {
  Harness h;
  ASSERT_TRUE(h.until([](HostModel& m) { return m.listening(); }));
  // Read after listening() holds, because the optional port is dereferenced without a check.
  const auto port = *h.onMain([&] { return h.model->service().port(); });
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  testing::TestController controller(*PeerAddress::make(loopback, port));

  // Starting and reading the code in one sync call leaves no room for another loop task between
  // them, and needs startPairing to have set the code by the time it returns.
  const PairingCode code = h.onMain([&] {
    h.model->startPairing();
    return *h.model->code();
  });
  EXPECT_EQ(code.host, "127.0.0.1:" + std::to_string(port));
  // The code goes through its URL form and back, so the test also covers what a controller would
  // read.
  auto pairing = controller.pair(*PairingCode::fromURL(code.url()), "Pad");
  ASSERT_TRUE(pairing);
  ASSERT_TRUE(h.until([](HostModel& m) { return m.pairingRequest().has_value(); }));
  h.onMain([&] {
    // Once a request waits for an answer, the code is no longer offered.
    EXPECT_FALSE(h.model->code());
    h.model->answerPairing(h.model->pairingRequest()->id, true);
  });
  auto grant = controller.waitFor<PairingGrant>(*pairing, 3s);
  ASSERT_TRUE(grant);
  ASSERT_TRUE(h.until([](HostModel& m) { return m.justPaired().has_value() && m.devices().size() == 1; }));

  auto session = controller.connect(grant->deviceID, grant->key, {}, 3s, controller.openSocket());
  ASSERT_TRUE(session);
  controller.send(*session, Packet{Ping{1}}, 1);
  ASSERT_TRUE(h.until([](HostModel& m) { return m.visitors().size() == 1; }));
  // The controller holds the ID as bytes and the model as hex text, hence the conversion.
  EXPECT_EQ(h.onMain([&] { return h.model->visitors()[0].device.id; }), hexString(grant->deviceID));

  // A capture failure reported off the main thread reaches the controller as 0x08.
  {
    std::lock_guard lock(h.port->mutex);
    ASSERT_TRUE(h.port->report);
    // Runs on the test's thread with the port's mutex held, so the callback must not set a new
    // report from within: the mutex is not recursive.
    h.port->report(true);
  }
  bool sawFailure = false;
  // States without the flag may arrive first, so each one is looked at in turn. Twenty waits of
  // 500 ms bound this at about ten seconds; a wait that times out counts as not seen.
  for (int i = 0; i < 20 && !sawFailure; ++i) {
    auto state = controller.waitFor<MacState>(*session, 500ms, 1);
    sawFailure = state && state->contains(MacState::captureFailed);
  }
  EXPECT_TRUE(sawFailure);

  h.onMain([&] { h.model->service().disconnect(hexString(grant->deviceID)); });
  ASSERT_TRUE(h.until([](HostModel& m) { return m.visitors().empty(); }));
  std::lock_guard l(h.seenMutex);
  // Exactly one entry: the single pairing request asked once, and neither the connection nor the
  // capture failure asked again.
  EXPECT_EQ(h.seen, std::vector<std::string>{"needsAnswer"});
}

TEST(KitServicePump, TheModelMayGoWhileEventsArrive) {
  Harness h;
  ASSERT_TRUE(h.until([](HostModel& m) { return m.listening(); }));
  std::atomic<bool> stop{false};
  // Floods the real event stream from a third thread, so the model's teardown overlaps with events
  // in flight.
  std::thread producer([&] {
    while (!stop) h.service->eventStream()->push(HostService::PairingClosed{});
  });
  h.onMain([&] { h.model.reset(); });
  // Pushing goes on for a while after the model is gone, which gives late events time to reach the
  // loop.
  std::this_thread::sleep_for(50ms);
  stop = true;
  producer.join();
  // Going through the loop also shows that it still runs tasks after the flood.
  EXPECT_FALSE(h.onMain([&] { return h.model != nullptr; }));
}

TEST(KitAway, MadeOnlyOverTheKitsService) {
  const auto identity = HostIdentity::generate();
  const AwayConfig config(*http::Url::parse("https://meet.example.test/"), std::nullopt, std::nullopt, true, false, {},
                          std::nullopt);
  FakeService fake;
  // The fake port has to end in a null result, while the harness below supplies a port with a real
  // HostService.
  EXPECT_EQ(makeKitAway()(fake, identity, config), nullptr);
  Harness h;
  auto away = h.onMain([&] { return makeKitAway()(h.model->service(), identity, config); });
  EXPECT_NE(away, nullptr);  // made, never started: nothing leaves this machine
  away.reset();
}

}  // namespace
}  // namespace qx
