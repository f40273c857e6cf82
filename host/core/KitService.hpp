/*
 * Puts one ServicePort in front of two kit objects. Calls about access, pairing and devices go
 * straight to the HostService, while those about power and the display go to KeepAwake. Events
 * take the other way: startEvents ties the service's stream to a main loop through a pump that
 * this port holds. Both kit pointers are used without a null check, so the constructor needs real
 * ones; the capture source alone may be absent.
 */
#pragma once
// The service port over the kit's HostService and KeepAwake, with the event pump.
#include <memory>

#include "host/core/EventPump.hpp"
#include "host/core/Ports.hpp"
#include "kit/media/CaptureSource.hpp"
#include "kit/service/HostService.hpp"
#include "kit/service/KeepAwake.hpp"

namespace qx {

class KitService : public ServicePort {
 public:
  // capture: the real screen source, when one is served (for its failure reports).
  KitService(std::shared_ptr<HostService> service, std::unique_ptr<KeepAwake> awake,
             std::shared_ptr<CaptureSource> capture = nullptr);
  ~KitService() override;  // the pump goes first: no drain is posted for a service that is gone

  const std::string& name() const override { return service_->name(); }
  void start() override { service_->start(); }
  void stop(ByeReason reason) override { service_->stop(reason); }
  std::optional<std::uint16_t> port() override { return service_->port(); }
  void setAccess(Access access) override { service_->setAccess(access); }
  void setAskFirst(bool value) override { service_->setAskFirst(value); }
  void setPaused(bool paused) override { service_->setPaused(paused); }
  void setState(MacState state) override { service_->setState(state); }
  std::vector<PairedDevice> devices() override { return service_->devices(); }
  bool isAtHome(const std::string& deviceID) override { return service_->isAtHome(deviceID); }
  PairingCode openPairing(std::optional<std::string> address) override {
    return service_->openPairing(std::move(address));
  }
  void closePairing() override { service_->closePairing(); }
  void answerPairing(std::uint32_t requestID, bool allow) override { service_->answerPairing(requestID, allow); }
  void approve(const std::string& deviceID, bool allow) override { service_->approve(deviceID, allow); }
  void disconnect(const std::string& deviceID) override { service_->disconnect(deviceID); }
  void forget(const std::string& deviceID) override { service_->forget(deviceID); }
  // Held by this port's own KeepAwake, apart from the service's running state: stop() does not
  // release it.
  void setHeld(bool held) override { awake_->setHeld(held); }
  bool onExternalPower() override { return KeepAwake::onExternalPower(); }
  void wakeDisplay() override { awake_->wakeDisplay(); }
  void setOnCaptureFailure(std::function<void(bool failed)> report) override;
  void startEvents(std::shared_ptr<MainLoop> loop, std::function<void(const Event&)> handle) override;
  // Shares ownership, so a caller such as the factory from makeKitAway can keep the service alive
  // after this port is gone.
  std::shared_ptr<HostService> kitService() override { return service_; }

 private:
  // Members go in reverse order of declaration, so this one would go last, after the service. That
  // is why the destructor resets it by hand.
  std::shared_ptr<EventPump> pump_;
  std::shared_ptr<HostService> service_;
  std::unique_ptr<KeepAwake> awake_;
  // Null unless a source was passed in; each use checks it first.
  std::shared_ptr<CaptureSource> capture_;
};

}  // namespace qx
