// The operations that only the views use.
#include <algorithm>

#include "host/core/HostModel.hpp"

namespace qx {

HostModel::Readiness HostModel::readiness() const {
  // A store that cannot be read or written does not stop new devices; a port that cannot be
  // bound does, and so does a host key that cannot be read (the service then refuses to serve).
  if (problem_ && (*problem_ == Failure::listen || *problem_ == Failure::identity))
    return {Readiness::Kind::listenFailed, Panes::Pane::screen};
  if (screenPermission_ == Permission::notYet) return {Readiness::Kind::missing, Panes::Pane::screen};
  if (inputPermission_ == Permission::notYet) return {Readiness::Kind::missing, Panes::Pane::accessibility};
  return {Readiness::Kind::ready, Panes::Pane::screen};
}

void HostModel::togglePaused() { setPaused(!paused_); }

void HostModel::forget(const std::string& deviceID) {
  assertMain();
  service_->forget(deviceID);
  auto list = devices_;
  std::erase_if(list, [&](const PairedDevice& d) { return d.id == deviceID; });
  setDevices(std::move(list));
}

}  // namespace qx
