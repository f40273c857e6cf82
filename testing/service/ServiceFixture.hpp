#pragma once
// The service tests' fixture: a service on a ManualClock listening on 127.0.0.1 with port 0,
// nothing advertised, an in-memory store, a recording sink, a fake source and fake encoders, a
// capturing line writer, and a test controller pointed at the bound port.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/protocol/Hex.hpp"
#include "kit/service/HostService.hpp"
#include "platform/dispatch/Clock.hpp"
#include "testing/RecordingSink.hpp"
#include "testing/TestController.hpp"
#include "testing/Wait.hpp"
#include "testing/service/ServiceFakes.hpp"

namespace qx::testing {

using namespace std::chrono_literals;

struct KnownDevice {
  Bytes id = randomBytes(16);
  Bytes key = randomBytes(32);
  std::string name = "Phone";
  std::string idText() const { return hexString(id); }
  PairedDevice record(double pairedAt = 100) const { return PairedDevice(idText(), name, key, Date{pairedAt}); }
};

class Lines {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ServiceFixture : public ::testing::Test {
 public:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1000.0);
  KnownDevice phone;
  KnownDevice tablet{randomBytes(16), randomBytes(32), "Tablet"};
  std::shared_ptr<MemoryDeviceStore> store =
      std::make_shared<MemoryDeviceStore>(std::vector<PairedDevice>{phone.record(100), tablet.record(200)});
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<FakeScreenSource> screen = std::make_shared<FakeScreenSource>();
  std::unique_ptr<FakeEncoders> encoders = std::make_unique<FakeEncoders>();
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<HostService> service;
  std::unique_ptr<TestController> controller;
  std::uint16_t port = 0;

  HostService::Config config() {
    HostService::Config c;
    c.macID = "00112233445566778899aabbccddeeff";
    c.name = "Test Host";
    c.hostID = Bytes(16, 0x5A);
    c.store = store;
    c.sink = sink;
    c.port = 0;
    c.advertise = false;
    c.loopbackOnly = true;
    c.clock = clock;
    auto captured = lines;
    c.writeLine = [captured](const std::string& line) { captured->write(line); };
    c.makeEncoder = encoders->factory();
    // All loopback controllers share the source 127.0.0.1.
    c.helloBurst = 50;
    c.maxPendingPerSource = 16;
    return c;
  }

  // Creates and starts the service and waits for ready.
  void startService(HostService::Config c) {
    service = HostService::create(std::move(c));
    service->start();
    auto ready = nextEvent();
    ASSERT_TRUE(ready.has_value());
    ASSERT_TRUE(std::holds_alternative<HostService::Ready>(*ready)) << ready->index();
    port = std::get<HostService::Ready>(*ready).port;
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    controller = std::make_unique<TestController>(*PeerAddress::make(loopback, port));
  }
  void startService() { startService(config()); }
  // Points a new controller at the port.
  void aimController(std::uint16_t newPort) {
    port = newPort;
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    controller = std::make_unique<TestController>(*PeerAddress::make(loopback, port));
  }

  void TearDown() override {
    controller.reset();
    // Let queued commands finish so that the last reference goes here and the queue's thread is
    // joined, not left running past the end of the test.
    if (service) {
      service->setSource(nullptr);
      encoders->waitCompleted(encoders->calls().size(), 2s);
      (void)service->port();
    }
    service.reset();
    encoders.reset();
  }

  std::optional<HostService::Event> nextEvent(std::chrono::milliseconds timeout = 3s) {
    return service->events().nextFor(timeout);
  }
  // Every event yielded once the queue has run what was sent to it so far.
  std::vector<HostService::Event> drainEvents() {
    (void)service->port();
    std::vector<HostService::Event> out;
    while (auto e = service->events().poll()) out.push_back(std::move(*e));
    return out;
  }
  template <class T>
  std::optional<T> waitEvent(std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = service->events().nextFor(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!e) return std::nullopt;
      if (auto* value = std::get_if<T>(&*e)) return *value;
    }
    return std::nullopt;
  }

  // Advances the service's clock; its timers run inside.
  void advance(double seconds) { clock->advance(seconds); }

  // A connected, authenticated link of a known device (one ping answered).
  std::optional<Link> connectDevice(const KnownDevice& device, HelloOptions options = {}, std::size_t socket = 0) {
    auto link = controller->connect(device.id, device.key, options, 3000ms, socket);
    if (!link) return std::nullopt;
    controller->send(*link, Packet{Ping{1}}, socket);
    if (!controller->waitFor<Pong>(*link, 3000ms, socket)) return std::nullopt;
    return link;
  }
};

inline DataBody textInput(std::uint32_t seq, std::string text) {
  return DataBody{0, {}, {SequencedEvent{seq, {}, InputEvent{TextEvent{std::move(text)}}}}};
}

}  // namespace qx::testing
