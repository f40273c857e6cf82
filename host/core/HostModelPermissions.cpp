// The two permission readings and their poll.
#include "host/core/HostModel.hpp"

namespace qx {

void HostModel::refreshPermissions() {
  assertMain();
  // Screen first, then input; each reader at most once.
  Permission screen = Permission::testMode;
  if (!mode_.dryRunCapture) {
    // A reader that is not set counts as not yet allowed.
    screen = deps_.permissions.screen && deps_.permissions.screen() ? Permission::allowed : Permission::notYet;
  }
  if (screen != screenPermission_) assign(screenPermission_, screen, Property::screenPermission);
  Permission input = Permission::testMode;
  if (!mode_.dryRunInput) {
    input = deps_.permissions.input && deps_.permissions.input() ? Permission::allowed : Permission::notYet;
  }
  // Goes through the setter because a change here also alters the state sent to controllers; the
  // screen reading has no bit there.
  setInputPermission(input);
}

void HostModel::watchPermissions(bool on) {
  assertMain();
  if (!on) {
    // A surplus stop is ignored, so the count never drops below zero and the next start still
    // counts as one.
    if (permissionWatchers_ > 0) --permissionWatchers_;
    if (permissionWatchers_ == 0) permissionTimer_.reset();
    return;
  }
  ++permissionWatchers_;
  permissionTimer_.reset();
  refreshPermissions();
  std::weak_ptr<HostModel> weak = weak_from_this();
  permissionTimer_ = deps_.loop->repeat(2, [weak] {
    if (auto self = weak.lock()) self->refreshPermissions();
  });
}

}  // namespace qx
