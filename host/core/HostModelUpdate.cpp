// The versions check, once per launch.
#include "host/core/HostModel.hpp"

namespace qx {

void HostModel::checkForUpdate() {
  assertMain();
  const auto& url = build_->versionsUrl();
  if (!url || !deps_.versions) return;
  std::optional<std::string> version;
  // An empty version is passed as no value, not as an empty string.
  if (!build_->version().empty()) version = build_->version();
  std::weak_ptr<HostModel> weak = weak_from_this();
  deps_.versions->check(*url, std::move(version), [weak](bool outOfDate) {
    // The answer may come after the model is gone and is then dropped.
    if (auto self = weak.lock()) self->assign(self->updateNeeded_, outOfDate, Property::updateNeeded);
  });
}

}  // namespace qx
