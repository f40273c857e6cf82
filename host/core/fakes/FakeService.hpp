#pragma once
// A service port that records every call in order and pushes scripted events through the real
// event pump. Reads answer from the fields below.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/EventPump.hpp"
#include "host/core/Ports.hpp"

namespace qx {

class FakeService : public ServicePort {
 public:
  explicit FakeService(std::string name = "Test Host");

  const std::string& name() const override { return name_; }
  void start() override;
  void stop(ByeReason reason) override;
  std::optional<std::uint16_t> port() override;
  void setAccess(Access access) override;
  void setAskFirst(bool value) override;
  void setPaused(bool paused) override;
  void setState(MacState state) override;
  std::vector<PairedDevice> devices() override;
  bool isAtHome(const std::string& deviceID) override;
  PairingCode openPairing(std::optional<std::string> address) override;
  void closePairing() override;
  void answerPairing(std::uint32_t requestID, bool allow) override;
  void approve(const std::string& deviceID, bool allow) override;
  void disconnect(const std::string& deviceID) override;
  void forget(const std::string& deviceID) override;
  void setHeld(bool held) override;
  bool onExternalPower() override;
  void wakeDisplay() override;
  void setOnCaptureFailure(std::function<void(bool failed)> report) override;
  void startEvents(std::shared_ptr<MainLoop> loop, std::function<void(const Event&)> handle) override;

  // Script.
  void push(Event event) { stream_->push(std::move(event)); }
  void finish() { stream_->finish(); }
  // As the capture source would, from the calling thread; false when no callback is set.
  bool reportCaptureFailure(bool failed);
  const std::shared_ptr<EventPump::Stream>& stream() const { return stream_; }

  // Answers of the reads.
  std::vector<PairedDevice> deviceList;
  std::map<std::string, bool> atHome;  // missing: at home
  bool externalPower = true;
  std::optional<std::uint16_t> boundPort = 49152;
  std::string primaryAddress = "192.0.2.10";
  // Off for benchmarks: nothing is recorded.
  bool recording = true;

  // Every call as text ("setAccess(home)", "setState(58)", "openPairing(127.0.0.1)", ...), no
  // secrets.
  std::vector<std::string> calls;
  std::size_t count(std::string_view call) const;
  std::vector<std::uint8_t> states() const;
  bool held() const { return held_; }
  bool hasCaptureCallback() const { return static_cast<bool>(captureReport_); }
  bool started() const { return started_; }
  bool eventsStarted() const { return pump_ != nullptr; }

 private:
  void record(std::string call);

  std::string name_;
  std::shared_ptr<EventPump::Stream> stream_ = std::make_shared<EventPump::Stream>();
  std::shared_ptr<EventPump> pump_;
  std::function<void(bool)> captureReport_;
  std::vector<std::uint8_t> states_;
  bool held_ = false;
  bool started_ = false;
};

// Makes FakeServices for the model and remembers the last one and what it was asked.
class FakeServiceMaker {
 public:
  ServiceFactory factory();
  bool withIdentity = true;
  std::function<void(FakeService&)> setup;  // runs on each new service before the model sees it
  std::optional<ServiceRequest> request;
  FakeService* service = nullptr;  // owned by the model
  std::shared_ptr<const HostIdentity> identity;
};

}  // namespace qx
