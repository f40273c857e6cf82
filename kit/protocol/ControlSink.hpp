#pragma once
// The gate in front of the real sink: pausing drops whatever would move, click, type or paste
// and lets go of held keys and buttons; relative pointer motion is scaled by a speed factor.
// Every call into the inner sink happens under the gate's lock, one at a time.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kit/protocol/InputSink.hpp"

namespace qx {

class ControlSink final : public InputSink {
 public:
  static constexpr double minSpeed = 0.25;
  static constexpr double maxSpeed = 4.0;

  // inner must not call back into this gate from a forwarded call.
  explicit ControlSink(std::shared_ptr<InputSink> inner);
  ControlSink(const ControlSink&) = delete;
  ControlSink& operator=(const ControlSink&) = delete;

  bool paused() const;
  // Turning the pause on releases everything held in inner; setting the current value does nothing.
  void setPaused(bool paused);
  double speed() const;
  // Limited to [minSpeed, maxSpeed]; a value that is not finite is ignored.
  void setSpeed(double speed);

  // Runs fn(inner, paused) under the gate's lock, so that a caller can act on inner atomically
  // with the gate's state without taking the lock twice.
  template <class F>
  decltype(auto) withInner(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(*inner_, paused_);
  }

  void move(double dx, double dy) override;
  void scroll(double dx, double dy, ScrollPhase phase) override;
  void apply(const InputEvent& event) override;
  void releaseAll() override;
  void setClipboard(const std::string& text) override;
  // Absent while paused, without asking inner.
  std::optional<std::string> clipboardText() override;
  void setDisplay(std::uint32_t id) override;
  void beginBatch() override;
  void endBatch() override;

 private:
  const std::shared_ptr<InputSink> inner_;
  mutable std::mutex mutex_;
  bool paused_ = false;
  double speed_ = 1.0;
};

}  // namespace qx
