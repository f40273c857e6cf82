// Access, outside reach and keep-awake.
#include "host/core/HostModel.hpp"
#include "host/core/Strings.hpp"

namespace qx {

void HostModel::writeSetting(std::string_view key, bool value) { deps_.defaults->setBoolean(key, value); }

// Choosing the current value again saves and sends nothing. The field changes first because
// updateOutside() and updateKeepAwake() read it.
void HostModel::setAccess(Access value) {
  if (!assign(access_, value, Property::access)) return;
  service_->setAccess(value);
  deps_.defaults->setString("access", HostService::rawValue(value));
  updateOutside();
  if (value == Access::off) {
    // With access off, codes, questions and visitors are emptied at once, without waiting for the
    // service's events.
    setCode(std::nullopt);
    setCodeExpired(false);
    setPairingRequest(std::nullopt);
    setVisitors({});
    setConnectRequests({});
  }
  updateKeepAwake();
}

// Off and home apply immediately; outside needs the owner's confirmation first, and a refusal
// leaves the access as it was.
void HostModel::chooseAccess(Access value) {
  assertMain();
  if (value == access_) return;
  if (value != Access::outside) {
    setAccess(value);
    return;
  }
  if (!outsideReady_) return;
  // One prompt at a time: choosing outside again while it is up asks nothing more.
  if (confirming_) return;
  if (!deps_.owner) return;
  // Set before the call, so that an answer arriving during confirm() still ends with the flag
  // cleared.
  confirming_ = true;
  std::weak_ptr<HostModel> weak = weak_from_this();
  deps_.owner->confirm(std::string(Strings::ownerReason), [weak](bool confirmed) {
    auto self = weak.lock();
    if (!self) return;
    self->confirming_ = false;
    if (confirmed) self->setAccess(Access::outside);
  });
}

void HostModel::setAskFirst(bool value) {
  assertMain();
  assign(askFirst_, value, Property::askFirst);
  service_->setAskFirst(value);
  writeSetting("askFirst", value);
}

void HostModel::setKeepAwake(bool value) {
  assertMain();
  assign(keepAwake_, value, Property::keepAwake);
  writeSetting("keepAwake", value);
  updateKeepAwake();
}

std::optional<AwayConfig> HostModel::awayConfig() const {
  const auto& rendezvous = build_->rendezvousUrl();
  if (!rendezvous) return std::nullopt;
  return AwayConfig(*rendezvous, build_->stunServer(), std::nullopt, options_.loopbackOnly, false, {}, std::nullopt);
}

// Can be called repeatedly: a running connection is kept, and one no longer wanted is stopped
// before it is released.
void HostModel::updateOutside() {
  assertMain();
  const bool wanted = started_ && outsideReady_ && access_ == Access::outside;
  if (wanted) {
    if (away_ || !identity_ || !deps_.makeAway) return;
    auto config = awayConfig();
    if (!config) return;
    away_ = deps_.makeAway(*service_, *identity_, std::move(*config));
    // The factory may return null; away_ then stays empty and the next call tries again.
    if (away_) away_->start();
  } else if (away_) {
    away_->stop();
    away_.reset();
  }
}

// Leaves access_ and the stored setting alone, so the choice of outside survives quitting.
void HostModel::stopOutside() {
  assertMain();
  if (!away_) return;
  away_->stop();
  away_.reset();
}

// Reads the power state before using it. With keep-awake on and access at home, unplugging makes
// the next call release the hold.
void HostModel::updateKeepAwake() {
  assertMain();
  assign(pluggedIn_, service_->onExternalPower(), Property::pluggedIn);
  service_->setHeld(keepAwake_ && access_ != Access::off && pluggedIn_);
}

}  // namespace qx
