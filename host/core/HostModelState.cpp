// The state bits sent to controllers: lock, display sleep, capture failure, missing input.
#include "host/core/HostModel.hpp"

namespace qx {

// Combines the last lock reading with the model's own bits; it does not read the lock again.
MacState HostModel::macState() const {
  MacState state = lockState_;
  if (captureFailed_) state.insert(MacState::captureFailed);
  if (!mode_.dryRunInput && inputPermission_ == Permission::notYet) state.insert(MacState::needsAccessibility);
  return state;
}

void HostModel::sendMacState() { service_->setState(macState()); }

void HostModel::setCaptureFailed(bool value) {
  assertMain();
  assign(captureFailed_, value, Property::captureFailed);
  // Sent even when the value is unchanged, unlike in setInputPermission.
  sendMacState();
}

void HostModel::setInputPermission(Permission value) {
  if (assign(inputPermission_, value, Property::inputPermission)) sendMacState();
}

void HostModel::updateStateTimer() {
  assertMain();
  stateTimer_.reset();
  if (!mode_.dryRunCapture && !visitors_.empty()) {
    std::weak_ptr<HostModel> weak = weak_from_this();
    stateTimer_ = deps_.loop->repeat(2, [weak] {
      if (auto self = weak.lock()) self->readLockState();
    });
    return;
  }
  // Without a poll the last reading would go stale: a Mac locked when its last visitor leaves
  // would go on being reported as locked.
  lockState_ = MacState{};
  sendMacState();
}

void HostModel::readLockState() {
  assertMain();
  MacState state;
  if (deps_.lock.locked && deps_.lock.locked()) state.insert(MacState::locked);
  if (deps_.lock.displayAsleep && deps_.lock.displayAsleep()) state.insert(MacState::displayAsleep);
  // Only tick readings are compared, so a lock and unlock between two ticks sends nothing.
  if (state == lockState_) return;
  lockState_ = state;
  sendMacState();
}

}  // namespace qx
