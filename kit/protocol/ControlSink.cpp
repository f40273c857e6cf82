#include "kit/protocol/ControlSink.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qx {

ControlSink::ControlSink(std::shared_ptr<InputSink> inner) : inner_(std::move(inner)) {
  assert(inner_ != nullptr);
}

bool ControlSink::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void ControlSink::setPaused(bool paused) {
  std::lock_guard lock(mutex_);
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) inner_->releaseAll();
}

double ControlSink::speed() const {
  std::lock_guard lock(mutex_);
  return speed_;
}

void ControlSink::setSpeed(double speed) {
  // A NaN would pass the clamp and turn every later move into NaN.
  if (!std::isfinite(speed)) return;
  std::lock_guard lock(mutex_);
  speed_ = std::clamp(speed, minSpeed, maxSpeed);
}

void ControlSink::beginBatch() {
  std::lock_guard lock(mutex_);
  inner_->beginBatch();
}

void ControlSink::endBatch() {
  std::lock_guard lock(mutex_);
  inner_->endBatch();
}

void ControlSink::move(double dx, double dy) {
  std::lock_guard lock(mutex_);
  if (paused_) return;
  inner_->move(dx * speed_, dy * speed_);
}

void ControlSink::scroll(double dx, double dy, ScrollPhase phase) {
  std::lock_guard lock(mutex_);
  if (paused_) return;
  inner_->scroll(dx, dy, phase);
}

void ControlSink::apply(const InputEvent& event) {
  std::lock_guard lock(mutex_);
  if (paused_) return;
  inner_->apply(event);
}

void ControlSink::releaseAll() {
  std::lock_guard lock(mutex_);
  inner_->releaseAll();
}

void ControlSink::setClipboard(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (paused_) return;
  inner_->setClipboard(text);
}

std::optional<std::string> ControlSink::clipboardText() {
  std::lock_guard lock(mutex_);
  if (paused_) return std::nullopt;
  return inner_->clipboardText();
}

void ControlSink::setDisplay(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  inner_->setDisplay(id);
}

}  // namespace qx
