#pragma once
// Per-session bit-rate control from the controller's receiver reports: cut on loss or queueing
// delay (at most every 0.3 s), raise slowly once the path has been clean for a second.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "kit/protocol/ControlMessage.hpp"

namespace qx {

class RateController {
 public:
  // A start outside [minRate, maxRate] begins at the nearer bound.
  RateController(std::int64_t target, std::int64_t minRate, std::int64_t maxRate)
      : minRate_(minRate), maxRate_(maxRate), target_(std::clamp(target, minRate, maxRate)) {}

  // Feeds one report at time `now` (seconds of one monotonic clock) and returns the new target.
  std::int64_t update(const ReceiverReport& report, double now);

  std::int64_t minRate() const { return minRate_; }
  std::int64_t maxRate() const { return maxRate_; }
  std::int64_t target() const { return target_; }
  const std::optional<ReceiverReport>& last() const { return last_; }
  double lastDecrease() const { return lastDecrease_; }

  friend bool operator==(const RateController&, const RateController&) = default;

 private:
  std::int64_t minRate_;
  std::int64_t maxRate_;
  std::int64_t target_;
  std::optional<ReceiverReport> last_;
  double lastDecrease_ = -std::numeric_limits<double>::infinity();
};

}  // namespace qx
