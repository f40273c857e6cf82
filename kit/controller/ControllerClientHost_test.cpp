// The client against a real HostService in this process, on loopback: the real UDP client,
// encoder and decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kit/controller/ControllerClient.hpp"
#include "kit/media/SyntheticScreen.hpp"
#include "kit/protocol/Hex.hpp"
#include "kit/service/HostService.hpp"
#include "testing/RecordingSink.hpp"
#include "testing/UdpImpairProxy.hpp"
#include "testing/Wait.hpp"
#include "testing/controller/ControllerFakes.hpp"
#include "testing/service/ServiceFakes.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// Joins a real HostService and a real client that share one paired device, so connect() works
// without pairing first. Events and statuses are queues, and waitEvent() and waitStatus() throw
// away whatever they pass over, so a test must wait for things in the order in which they come.
class HostFixture : public ::testing::Test {
 public:
  Bytes deviceID = randomBytes(16);
  Bytes key = randomBytes(32);
  std::shared_ptr<MemoryDeviceStore> store = std::make_shared<MemoryDeviceStore>(
      std::vector<PairedDevice>{PairedDevice(hexString(deviceID), "Phone", key, Date{100})});
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<SyntheticScreen> screen = std::make_shared<SyntheticScreen>(640, 360, 30);
  std::shared_ptr<HostService> service;
  std::uint16_t port = 0;
  FakeBrowser browser;
  FakePathMonitor paths;
  std::shared_ptr<ControllerClient> client;
  // Written by the frame handler and read by the test's thread while pictures keep coming, hence
  // atomic.
  std::atomic<int> pictures{0};
  std::atomic<int> lastWidth{0};

  HostService::Config hostConfig() {
    HostService::Config c;
    c.macID = "00112233445566778899aabbccddeeff";
    c.hostID = Bytes(16, 0x3C);
    c.name = "Test Host";
    c.store = store;
    c.sink = sink;
    // Port 0 lets the system pick a free one. The number is known only from the Ready event, and
    // mac() and proxy() depend on it.
    c.port = 0;
    // With no advertising and a fake browser, the address in the paired record is the only way the
    // client finds the host.
    c.advertise = false;
    c.loopbackOnly = true;
    c.writeLine = [](const std::string&) {};
    c.helloBurst = 50;
    c.maxPendingPerSource = 16;
    return c;
  }
  void SetUp() override {
    service = HostService::create(hostConfig());
    service->setSource(screen);
    service->start();
    auto ready = waitEvent<HostService::Ready>();
    ASSERT_TRUE(ready.has_value());
    port = ready->port;
    ControllerClient::Config c;
    c.loopbackOnly = true;
    c.makeBrowser = browser.factory();
    c.makePathMonitor = paths.factory();
    client = ControllerClient::create(c);
    client->setFrameHandler([this](const PixelBuffer& picture, double) {
      // The width is stored before the picture is counted, so a test that has seen the count rise
      // also finds the width of a picture that has arrived.
      lastWidth = picture.width();
      pictures += 1;
    });
  }
  void TearDown() override {
    // The handler captures the fixture, so it is taken away before anything else is torn down. The
    // client then goes before the service it talks to.
    if (client) client->setFrameHandler({});
    client.reset();
    if (service) {
      service->setSource(nullptr);
      (void)service->port();
    }
    service.reset();
  }
  template <class T>
  std::optional<T> waitEvent(std::chrono::milliseconds timeout = 5s) {
    // The deadline is fixed once, so a stream of other events cannot stretch the wait; each turn
    // waits only for the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = service->events().nextFor(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!e) return std::nullopt;
      // An event of another type is dropped here and cannot be waited for later.
      if (auto* value = std::get_if<T>(&*e)) return *value;
    }
    return std::nullopt;
  }
  template <class T>
  std::optional<T> waitStatus(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto s = client->status().nextFor(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!s) return std::nullopt;
      if (auto* value = std::get_if<T>(&*s)) return *value;
    }
    return std::nullopt;
  }
  // The id is the macID of hostConfig(), and the key and deviceID are those in the host's store. A
  // port given as through leads the client to a proxy. The name "Stored" differs from the host's
  // own, which shows later where a name came from.
  PairedMac mac(std::optional<std::uint16_t> through = std::nullopt) const {
    return PairedMac("00112233445566778899aabbccddeeff", "Stored", hexString(deviceID), key,
                     Net::hostPort("127.0.0.1", through.value_or(port)), Date{100}, std::nullopt);
  }
  std::unique_ptr<UdpImpairProxy> proxy() const {
    return std::make_unique<UdpImpairProxy>(*PeerAddress::fromHost("127.0.0.1", port));
  }
  // Counts pictures since SetUp, not since the call, so a test that wants new ones must ask for
  // the earlier count plus one.
  bool waitPictures(int count, std::chrono::milliseconds timeout = 10s) {
    return waitFor([&] { return pictures.load() >= count; }, timeout);
  }
};

TEST_F(HostFixture, ConnectsAndShowsThePicture) {
  client->connect(mac());
  auto connecting = waitStatus<status::Connecting>();
  ASSERT_TRUE(connecting.has_value());
  auto connected = waitStatus<status::Connected>();
  ASSERT_TRUE(connected.has_value());
  // The host's own name takes the place of the "Stored" in the record.
  EXPECT_EQ(connected->name, "Test Host");
  EXPECT_GE(connected->rttMs, 0);
  EXPECT_LT(connected->rttMs, 1000);
  EXPECT_EQ(client->route(), Route::home);
  auto info = client->hostInfo().nextFor(5s);
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->displays.size(), 2u);
  EXPECT_EQ(info->displays[0].id, 1u);
  EXPECT_EQ(info->displays[1].id, 2u);
  ASSERT_TRUE(waitPictures(5));
  EXPECT_EQ(lastWidth.load(), 640);
  const auto stats = client->stats();
  EXPECT_GT(stats.bytesReceived, 0);
  EXPECT_GE(stats.framesDecoded, 5);
  EXPECT_FALSE(stats.decodeMs.empty());

  // Another display: its pictures and `current` follow.
  client->selectDisplay(2);
  ASSERT_TRUE(waitFor(
      [&] {
        // Each poll takes one message, so older ones that still name the first display are passed
        // over until the switch shows.
        auto i = client->hostInfo().poll();
        return i && i->current == 2;
      },
      5s));
  // Pictures 640 wide may still be on their way after the switch, so the width is waited for and
  // not checked at once.
  ASSERT_TRUE(waitFor([&] { return lastWidth.load() == 1280; }, 5s));
}

TEST_F(HostFixture, InputFromAnotherThreadArrivesOnceInOrderWithItsMotion) {
  client->connect(mac());
  ASSERT_TRUE(waitStatus<status::Connected>().has_value());
  ASSERT_TRUE(waitFor([&] { return client->macState().poll().has_value() || pictures.load() > 0; }, 5s));
  // Cleared once the session is running, so the counts below hold nothing from before the thread
  // starts.
  sink->clear();
  std::thread app([&] {
    MotionTotals totals;
    for (int i = 0; i < 300; ++i) {
      // Every third of 300 rounds adds 16 to a running total, which ends at 1600. The host is
      // expected to move by 100, so 16 units make one point of motion.
      if (i % 3 == 0) {
        totals.pointerX += 16;
        totals.pointerY -= 16;
        client->updateMotion(totals);
      }
      client->sendInput(KeyEvent{static_cast<SpecialKey>(i % 5), {}});
      if (i % 50 == 0) std::this_thread::sleep_for(2ms);
    }
  });
  app.join();
  ASSERT_TRUE(waitFor([&] { return sink->events().size() >= 300; }, 10s));
  const auto events = sink->events();
  // A wait for at least 300 would also pass with repeats, so the exact count is what shows that no
  // event arrived twice.
  ASSERT_EQ(events.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(events[i], InputEvent(KeyEvent{static_cast<SpecialKey>(i % 5), {}})) << i;
  double dx = 0;
  double dy = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        // calls() returns the whole record each time, so the sums start again from zero on every
        // turn. They are kept outside the lambda for the checks that follow.
        dx = 0;
        dy = 0;
        for (const auto& call : sink->calls()) {
          if (const auto* m = std::get_if<RecordingSink::Move>(&call)) {
            dx += m->dx;
            dy += m->dy;
          }
        }
        return dx >= 100 * 1.0 - 1e-9;
      },
      5s));
  // Only the sum is fixed. How many moves the motion is split into depends on how the packets were
  // filled.
  EXPECT_NEAR(dx, 100, 1e-6);
  EXPECT_NEAR(dy, -100, 1e-6);
}

TEST_F(HostFixture, InputSurvivesLossAndReordering) {
  auto lossy = proxy();
  client->connect(mac(lossy->address().port()));
  ASSERT_TRUE(waitStatus<status::Connected>().has_value());
  ASSERT_TRUE(waitPictures(1));
  // The impairment begins after the first picture, so connecting itself is not disturbed and the
  // test is about input alone.
  lossy->set(UdpImpairProxy::both, {0.2, 0.002, 0.01});
  sink->clear();
  MotionTotals totals;
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      // The client is given totals and not steps, so a later value also covers the motion of an
      // earlier one that was lost.
      totals.pointerX += 16;
      client->updateMotion(totals);
    }
    client->sendInput(KeyEvent{static_cast<SpecialKey>(i % 7), {}});
    // The short sleeps spread the 300 events over time, so the loss has many packets to act on.
    if (i % 20 == 0) std::this_thread::sleep_for(3ms);
  }
  ASSERT_TRUE(waitFor([&] { return sink->events().size() >= 300; }, 20s)) << sink->events().size();
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(events[i], InputEvent(KeyEvent{static_cast<SpecialKey>(i % 7), {}})) << i;
  ASSERT_TRUE(waitFor(
      [&] {
        double dx = 0;
        for (const auto& call : sink->calls()) {
          if (const auto* m = std::get_if<RecordingSink::Move>(&call)) dx += m->dx;
        }
        // The sum has to come to rest at 100 from either side: motion applied twice would go past
        // it and the wait would run out.
        return std::abs(dx - 100) < 1e-6;
      },
      10s));
}

TEST_F(HostFixture, ALostSessionComesBackWithoutAskingAgain) {
  service->setAskFirst(true);
  auto lossy = proxy();
  client->connect(mac(lossy->address().port()));
  auto request = waitEvent<HostService::ConnectRequest>();
  ASSERT_TRUE(request.has_value());
  // This is the only yes given in the test. Everything after the blackhole has to work without
  // another.
  service->approve(request->device.id, true);
  ASSERT_TRUE(waitPictures(1));
  // Leaves time for the resume secret to reach the client. Without it the return would have to ask
  // again.
  std::this_thread::sleep_for(200ms);
  lossy->setBlackhole(true);
  ASSERT_TRUE(waitStatus<status::Searching>(6s).has_value());
  std::this_thread::sleep_for(1s);
  lossy->setBlackhole(false);
  ASSERT_TRUE(waitStatus<status::Connected>(10s).has_value());
  // The count is taken after the reconnect, so the next picture must come from the session that
  // was brought back.
  const int before = pictures.load();
  ASSERT_TRUE(waitPictures(before + 1));
  // The resume secret let it back in: nobody was asked.
  EXPECT_FALSE(waitEvent<HostService::ConnectRequest>(500ms).has_value());
}

TEST_F(HostFixture, ClipboardBothWays) {
  client->connect(mac());
  ASSERT_TRUE(waitStatus<status::Connected>().has_value());
  ASSERT_TRUE(waitPictures(1));
  client->sendClipboard("from the controller");
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& call : sink->calls()) {
          if (const auto* s = std::get_if<RecordingSink::SetClipboard>(&call)) return s->text == "from the controller";
        }
        return false;
      },
      5s));
  // 300,000 bytes are on the host's clipboard and 262,144, which is 256 KiB, arrive: a longer text
  // is cut, not refused.
  sink->setClipboardContent(std::string(300'000, 'q'));
  client->requestClipboard();
  auto text = client->clipboardText().nextFor(5s);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 262'144u);
}

TEST_F(HostFixture, PairingTable) {
  // Yes: the record matches the host's new device.
  service->setAutoApprove(true);
  PairingCode code = service->openPairing(std::string("127.0.0.1"));
  // The device name of 70 letters is longer than the host keeps; the check below finds it cut to
  // 64.
  auto yes = client->pair(code, std::string(70, 'p'));
  ASSERT_EQ(yes.wait_for(10s), std::future_status::ready);
  auto record = yes.get();
  ASSERT_TRUE(record.has_value());
  auto paired = waitEvent<HostService::Paired>();
  ASSERT_TRUE(paired.has_value());
  EXPECT_EQ(record->deviceID, paired->device.id);
  EXPECT_TRUE(record->key == paired->device.key);
  EXPECT_EQ(paired->device.name, std::string(64, 'p'));
  EXPECT_EQ(record->name, "Test Host");

  // No: denied.
  service->setAutoApprove(false);
  code = service->openPairing(std::string("127.0.0.1"));
  // With approval by hand, pair() returns a future that stays open until the host answers, so the
  // request can be waited for and refused in between.
  auto no = client->pair(code, "Phone");
  auto request = waitEvent<HostService::PairingRequest>();
  ASSERT_TRUE(request.has_value());
  service->answerPairing(request->id, false);
  ASSERT_EQ(no.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(no.get(), ControllerClient::PairResult(std::unexpected(PairingError::denied)));

  // A wrong secret: no reply, and no request on the host.
  auto s = client->settings();
  // A wrong secret gets no reply at all, so only the timeout ends the attempt. It is shortened to
  // keep the test quick.
  s.pairTimeout = 1;
  client->setSettings(s);
  code = service->openPairing(std::string("127.0.0.1"));
  PairingCode wrong = code;
  // Flipping all eight bits changes the byte whatever it was, such as 0x00 to 0xFF, so the secret
  // cannot match by chance.
  wrong.secret[0] ^= 0xFF;
  auto silent = client->pair(wrong, "Phone");
  ASSERT_EQ(silent.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(silent.get(), ControllerClient::PairResult(std::unexpected(PairingError::noReply)));
  EXPECT_FALSE(waitEvent<HostService::PairingRequest>(300ms).has_value());

  // A second attempt cancels the first.
  auto first = client->pair(code, "Phone");
  auto second = client->pair(code, "Phone");
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  // The first future is settled with an error and not left open, so a caller waiting on it is
  // released.
  EXPECT_EQ(first.get(), ControllerClient::PairResult(std::unexpected(PairingError::cancelled)));
}

TEST_F(HostFixture, AskFirstThenYesOrNo) {
  service->setAskFirst(true);
  client->connect(mac());
  // Connected comes before anyone on the host has said yes. What is held back until then is the
  // picture.
  ASSERT_TRUE(waitStatus<status::Connected>().has_value());
  auto request = waitEvent<HostService::ConnectRequest>();
  ASSERT_TRUE(request.has_value());
  ASSERT_TRUE(waitFor(
      [&] {
        auto st = client->macState().poll();
        return st && st->contains(MacState::waitingForYes);
      },
      5s));
  // Gives pictures sent too early the time to arrive, so that a count of 0 means something.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pictures.load(), 0);
  service->approve(request->device.id, true);
  ASSERT_TRUE(waitPictures(1));

  // No: ended by the host, and no retries.
  client->disconnect();
  // Waiting until the host has ended the session makes the next connect() a new one, which has to
  // be asked about again.
  ASSERT_TRUE(waitEvent<HostService::Disconnected>().has_value());
  client->connect(mac());
  request = waitEvent<HostService::ConnectRequest>();
  ASSERT_TRUE(request.has_value());
  service->approve(request->device.id, false);
  ASSERT_TRUE(waitStatus<status::EndedByHost>().has_value());
}

TEST_F(HostFixture, PauseResumesAndTheHostGoingAwayBringsAnAttemptAtOnce) {
  client->connect(mac());
  ASSERT_TRUE(waitStatus<status::Connected>().has_value());
  ASSERT_TRUE(waitEvent<HostService::Connected>().has_value());
  // pause: byes, the host keeps the session for a resume; unpause resumes. The secret comes once
  // the session is authenticated, with its first pictures.
  ASSERT_TRUE(waitPictures(1));
  std::this_thread::sleep_for(200ms);
  // The earlier Connected status and event were taken above, so the ones waited for below can only
  // come from this pause and resume.
  client->pause();
  client->unpause();
  ASSERT_TRUE(waitStatus<status::Connected>().has_value());
  ASSERT_TRUE(waitEvent<HostService::Resumed>().has_value());
  // The host stopping with goingAway: searching, then an immediate attempt.
  service->stop(ByeReason::goingAway);
  ASSERT_TRUE(waitStatus<status::Searching>().has_value());
  // The wait of 1 s is what tells an immediate attempt from one that comes only after a long
  // pause.
  ASSERT_TRUE(waitStatus<status::Connecting>(1s).has_value());
}

TEST_F(HostFixture, DisconnectEndsTheSessionOnTheHostAtOnce) {
  client->connect(mac());
  ASSERT_TRUE(waitStatus<status::Connected>().has_value());
  ASSERT_TRUE(waitEvent<HostService::Connected>().has_value());
  client->disconnect();
  // The short limit shows that the host was told. A host left to notice the silence by itself
  // would be expected to take longer.
  ASSERT_TRUE(waitEvent<HostService::Disconnected>(1s).has_value());
  // And nothing more is tried.
  std::this_thread::sleep_for(500ms);
  // A retry would show up as a new status, so an empty queue after half a second means that none
  // was started.
  EXPECT_FALSE(client->status().poll().has_value());
}

}  // namespace
}  // namespace qx::testing
