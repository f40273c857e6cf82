/*
 * Turns a wanted on/off state into one idle-sleep block, tracking what was asked for apart from
 * what the backend granted. setHeld logs a change first and calls the backend after; the gap
 * between the two flags drives the quiet retry and decides whether there is anything to release. A
 * dry run logs the same changes and stops there.
 */
#include "kit/service/KeepAwake.hpp"

#include "kit/protocol/JsonLine.hpp"
#include "platform/power/DisplayWake.hpp"
#include "platform/power/PowerSupply.hpp"
#include "platform/power/SleepInhibitor.hpp"

namespace qx {
namespace {

class SystemBackend final : public KeepAwake::Backend {
 public:
  bool hold() override {
    auto made = power::SleepInhibitor::hold("QX Host", "Lets your own devices reach this Mac");
    if (!made) return false;
    inhibitor_ = std::move(*made);
    return true;
  }
  void release() override { inhibitor_.reset(); }
  void wakeDisplay() override { (void)power::DisplayWake::wake(); }

 private:
  std::unique_ptr<power::SleepInhibitor> inhibitor_;
};

}  // namespace

KeepAwake::KeepAwake(bool dryRun, Log log, std::unique_ptr<Backend> backend)
    : dryRun_(dryRun), log_(std::move(log)), backend_(std::move(backend)) {
  // A backend passed in together with dry run is kept but never called.
  if (!backend_ && !dryRun_) backend_ = std::make_unique<SystemBackend>();
}

KeepAwake::~KeepAwake() {
  if (holding_ && backend_) backend_->release();
}

void KeepAwake::setHeld(bool held) {
  if (held == held_) {
    // A hold that failed (logind not up yet, say) is tried again, without a line.
    if (held && !holding_ && !dryRun_ && backend_) holding_ = backend_->hold();
    return;
  }
  held_ = held;
  log_(jsonLine({{"t", "keepAwake"}, {"held", held}, {"dryRun", dryRun_}}));
  if (dryRun_ || !backend_) return;
  if (!held) {
    if (holding_) backend_->release();
    holding_ = false;
    return;
  }
  // On failure held_ stays true with holding_ false, the pair the retry branch above looks for.
  holding_ = backend_->hold();
}

void KeepAwake::wakeDisplay() {
  log_(jsonLine({{"t", "wakeDisplay"}, {"dryRun", dryRun_}}));
  if (!dryRun_ && backend_) backend_->wakeDisplay();
}

bool KeepAwake::onExternalPower() { return power::PowerSupply::onExternalPower(); }

}  // namespace qx
