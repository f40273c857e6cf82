#include "kit/controller/DirectTouch.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kit/controller/Distance.hpp"

namespace qx {

namespace {

constexpr std::size_t largestResult = 3;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
using touch::distance;

template <class T>
void emit(std::vector<DirectTouch::Output>& out, T value) {
  if (out.capacity() == 0) out.reserve(largestResult);
  out.emplace_back(std::move(value));
}

DirectTouch::EventOutput event(InputEvent e) { return {std::move(e)}; }
DirectTouch::EventOutput pointerAt(PointerCoordinates p) { return {PointerAtEvent{p.x, p.y}}; }
DirectTouch::EventOutput leftButton(bool down) { return {ButtonEvent{MouseButton::left, down}}; }

}  // namespace

DirectTouch::DirectTouch() : DirectTouch(Tuning{}) {}

bool DirectTouch::tracked(std::int64_t id) const {
  return std::find(touches_.begin(), touches_.begin() + static_cast<std::ptrdiff_t>(touchCount_), id) !=
         touches_.begin() + static_cast<std::ptrdiff_t>(touchCount_);
}

bool DirectTouch::forget(std::int64_t id) {
  auto end = touches_.begin() + static_cast<std::ptrdiff_t>(touchCount_);
  auto it = std::find(touches_.begin(), end, id);
  if (it == end) return false;
  *it = *(end - 1);
  --touchCount_;
  return true;
}

std::vector<DirectTouch::Output> DirectTouch::touchBegan(std::int64_t id, PointerCoordinates position, Point p,
                                                         double t) {
  std::vector<Output> out;
  if (!finite(p) || !std::isfinite(t)) return out;
  if (!tracked(id)) {
    if (touchCount_ == maxTouches) return out;
    touches_[touchCount_++] = id;
  }
  if (touchCount_ == 1) {
    // The same identifier again after a lost end: the held button must not stay down.
    if (state_ == State::dragging) emit(out, leftButton(false));
    state_ = State::down;
    primary_ = id;
    start_ = p;
    startTime_ = t;
    emit(out, pointerAt(position));
    return out;
  }
  const State previous = state_;
  state_ = State::spent;
  lastTap_.reset();
  if (previous == State::dragging) emit(out, leftButton(false));
  return out;
}

std::vector<DirectTouch::Output> DirectTouch::touchMoved(std::int64_t id, PointerCoordinates position, Point p) {
  std::vector<Output> out;
  if (!finite(p) || primary_ != id) return out;
  switch (state_) {
    case State::down:
      if (distance(start_, p) > tuning.tapSlop) {
        state_ = State::dragging;
        lastTap_.reset();
        emit(out, leftButton(true));
        emit(out, FeedbackOutput{PadGestures::Feedback::grab});
        emit(out, pointerAt(position));
      }
      break;
    case State::dragging:
      emit(out, pointerAt(position));
      break;
    case State::idle:
    case State::spent:
      break;
  }
  return out;
}

std::vector<DirectTouch::Output> DirectTouch::touchEnded(std::int64_t id, PointerCoordinates position,
                                                         bool cancelled, Point p, double t) {
  std::vector<Output> out;
  if (!forget(id)) return out;
  // An end is always taken, so nothing stays held; without a usable place or time it can mean
  // nothing more.
  if (!finite(p) || !std::isfinite(t)) cancelled = true;

  if (primary_ == id) {
    if (state_ == State::dragging) {
      if (!cancelled) emit(out, pointerAt(position));
      emit(out, leftButton(false));
    } else if (state_ == State::down && !cancelled && t - startTime_ <= tuning.tapMaxDuration) {
      int count = 1;
      if (lastTap_ && t - lastTap_->time <= tuning.multiTapInterval &&
          distance(p, lastTap_->location) <= tuning.multiTapDistance) {
        count = std::min(lastTap_->count + 1, 3);
      }
      lastTap_ = LastTap{t, p, static_cast<std::uint8_t>(count)};
      emit(out, event(ClickEvent{MouseButton::left, static_cast<std::uint8_t>(count)}));
      emit(out, FeedbackOutput{PadGestures::Feedback::click});
    } else {
      lastTap_.reset();
    }
    primary_.reset();
    state_ = touchCount_ > 0 ? State::spent : State::idle;
  }
  if (touchCount_ == 0) state_ = State::idle;
  return out;
}

std::vector<DirectTouch::Output> DirectTouch::checkHold(double t) {
  std::vector<Output> out;
  if (!std::isfinite(t)) return out;
  if (state_ == State::down && t - startTime_ >= tuning.holdForRightClick) {
    state_ = State::spent;
    lastTap_.reset();
    emit(out, event(ClickEvent{MouseButton::right, 1}));
    emit(out, FeedbackOutput{PadGestures::Feedback::click});
  }
  return out;
}

std::vector<DirectTouch::Output> DirectTouch::abandon() {
  std::vector<Output> out;
  const State previous = state_;
  state_ = touchCount_ > 0 ? State::spent : State::idle;
  lastTap_.reset();
  if (previous == State::dragging) emit(out, leftButton(false));
  return out;
}

std::vector<DirectTouch::Output> DirectTouch::reset() {
  std::vector<Output> out;
  const State previous = state_;
  touchCount_ = 0;
  primary_.reset();
  lastTap_.reset();
  state_ = State::idle;
  if (previous == State::dragging) emit(out, leftButton(false));
  return out;
}

}  // namespace qx
