#include "kit/media/RateController.hpp"

#include <algorithm>
#include <cmath>

namespace qx {

std::int64_t RateController::update(const ReceiverReport& r, double now) {
  if (!last_) {
    last_ = r;
    return target_;
  }
  // Running counters: differences wrap in 32 bits, so a counter that went back reads as a
  // very large step.
  const std::uint32_t dReceived = r.received - last_->received;
  const std::uint32_t dMissing = r.missing - last_->missing;
  const std::uint64_t total = std::uint64_t{dReceived} + dMissing;
  const double loss = total == 0 ? 0.0 : static_cast<double>(dMissing) / static_cast<double>(total);
  last_ = r;
  if (total == 0 && r.queueMs <= 60) {
    return target_;
  }
  const bool congested = r.queueMs >= 61 || (total > 0 && loss > 0.1);
  if (congested && now - lastDecrease_ >= 0.3) {
    const double factor = loss > 0.25 ? 0.6 : 0.8;
    target_ = std::max(minRate_, static_cast<std::int64_t>(std::trunc(static_cast<double>(target_) * factor)));
    lastDecrease_ = now;
    return target_;
  }
  if (dReceived > 0 && loss < 0.02 && r.queueMs < 20 && now - lastDecrease_ >= 1.0) {
    const auto raised = static_cast<std::int64_t>(std::trunc(static_cast<double>(target_) * 1.05)) + 50'000;
    target_ = std::min(maxRate_, raised);
  }
  return target_;
}

}  // namespace qx
