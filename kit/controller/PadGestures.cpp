/*
 * Turns finger touches into pointer steps, clicks, drags, scrolling, zoom and swipe gestures
 * through one state machine, mode_. touchBegan picks the mode from the finger count, touchMoved
 * advances it and emits output, and touchEnded closes what is open and, once the last finger
 * lifts, decides whether the session was a tap. tick has to be called regularly, since it alone
 * starts a drag from a motionless hold and plays out scroll momentum. Positions and times that are
 * not finite are turned away before they can enter the shared state.
 */
#include "kit/controller/PadGestures.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kit/controller/Distance.hpp"

namespace qx {

namespace {

using touch::distance;
using touch::length;

// The longest result comes from dragStart: button, feedback and pointer step.
constexpr std::size_t largestResult = 3;
constexpr double sampleWindow = 0.1;    // s of scroll samples that make the lift-off speed
constexpr double freshSample = 0.05;    // the newest sample must be younger than this at lift
constexpr double sampleFloor = 1.0 / 120.0;
constexpr double longestPointerStep = 0.05;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

template <class T>
void emit(std::vector<PadGestures::Output>& out, T value) {
  // Reserving on the first output means a call that emits nothing does not allocate.
  if (out.capacity() == 0) out.reserve(largestResult);
  out.emplace_back(std::move(value));
}

PadGestures::EventOutput event(InputEvent e) { return {std::move(e)}; }

}  // namespace

PadGestures::PadGestures(Acceleration acceleration, double scrollSpeed, bool invertScroll, std::optional<Rect> strip)
    : PadGestures(acceleration, scrollSpeed, invertScroll, strip, Tuning{}) {}

PadGestures::PadGestures(Acceleration acceleration, double scrollSpeed, bool invertScroll, std::optional<Rect> strip,
                         Tuning tuning)
    : acceleration(acceleration), scrollSpeed(scrollSpeed), invertScroll(invertScroll), strip(strip), tuning(tuning) {}

// The first touchCount_ entries are kept sorted by id, which the binary search relies on. The
// pointer is good only until an entry is inserted or removed, because both shift the array.
PadGestures::Entry* PadGestures::find(std::int64_t id) {
  auto* end = touches_.data() + touchCount_;
  auto* it = std::lower_bound(touches_.data(), end, id, [](const Entry& e, std::int64_t v) { return e.id < v; });
  return it != end && it->id == id ? it : nullptr;
}

// Restarts translation from where the fingers are now, so movement made in the previous mode does
// not count toward the next. The recorded travel stays, so the tap test still sees it.
void PadGestures::rebase() {
  for (std::size_t i = 0; i < touchCount_; ++i) touches_[i].track.start = touches_[i].track.last;
}

double PadGestures::spread() const {
  if (touchCount_ < 2) return 0;
  return distance(touches_[0].track.last, touches_[1].track.last);
}

Point PadGestures::meanTranslation() const {
  Point sum;
  for (std::size_t i = 0; i < touchCount_; ++i) {
    sum.x += touches_[i].track.last.x - touches_[i].track.start.x;
    sum.y += touches_[i].track.last.y - touches_[i].track.start.y;
  }
  const double n = touchCount_ == 0 ? 1.0 : static_cast<double>(touchCount_);
  return {sum.x / n, sum.y / n};
}

// Until the pointer is live, movement collects in held_ and nothing is emitted. With a dead zone
// of 3, say, two steps of 2 along x give nothing and then a single step of 4 times the resting
// gain, so no distance is lost.
void PadGestures::pointerStep(std::vector<Output>& out, double dx, double dy, double dt) {
  if (pointerLive_) {
    // apply gives (0, 0) for anything it cannot scale to a finite amount.
    const auto m = acceleration.apply(dx, dy, std::min(dt, longestPointerStep));
    if (m.dx != 0 || m.dy != 0) emit(out, PointerOutput{m.dx, m.dy});
    return;
  }
  held_.x += dx;
  held_.y += dy;
  if (!(length(held_.x, held_.y) > tuning.deadZone)) return;
  const double g = gainAtRest();
  const PointerOutput step{held_.x * g, held_.y * g};
  held_ = {};
  if (!finite(step.dx, step.dy)) return;
  pointerLive_ = true;
  emit(out, step);
}

// Reached from touchMoved when an armed finger leaves the tap slop, or from tick when it rests
// long enough. The press goes out before the held movement, so the drag takes hold where the
// pointer was. Clearing lastTap_ keeps the drag from counting toward a multiple click.
void PadGestures::dragStart(std::vector<Output>& out) {
  mode_ = Mode::drag;
  lastTap_.reset();
  pointerLive_ = true;
  emit(out, event(ButtonEvent{MouseButton::left, true}));
  emit(out, FeedbackOutput{Feedback::grab});
  if (held_.x != 0 || held_.y != 0) {
    const double g = gainAtRest();
    const PointerOutput step{held_.x * g, held_.y * g};
    held_ = {};
    if (finite(step.dx, step.dy)) emit(out, step);
  }
}

void PadGestures::scrollStep(std::vector<Output>& out, double dx, double dy, double time) {
  double k = tuning.scrollGain * scrollSpeed;
  if (invertScroll) k = -k;
  dx *= k;
  dy *= k;
  if (dx == 0 && dy == 0) return;
  if (!finite(dx, dy)) return;  // neither output nor sample: it would poison the lift-off speed
  // A full buffer gives up its oldest sample; order is kept, as scrollEnd reads the first and last
  // as the time span.
  if (sampleCount_ == maxSamples) {
    std::move(samples_.begin() + 1, samples_.end(), samples_.begin());
    --sampleCount_;
  }
  samples_[sampleCount_++] = {time, dx, dy};
  auto* end = std::remove_if(samples_.data(), samples_.data() + sampleCount_,
                             [time](const Sample& s) { return time - s.time > sampleWindow; });
  sampleCount_ = static_cast<std::size_t>(end - samples_.data());
  emit(out, ScrollOutput{dx, dy});
}

// Closes the scroll phase in every case and starts momentum only if the last sample is fresh and
// the speed high enough. The speed is the summed distance over the span plus one floor interval:
// four samples of 10, spaced 1/120 s, give 40 over 4/120 s, or 1200 per second. The floor also
// keeps a lone sample from dividing by zero.
void PadGestures::scrollEnd(std::vector<Output>& out, bool allowed, double time) {
  if (allowed && sampleCount_ > 0 && time - samples_[sampleCount_ - 1].time < freshSample) {
    double sx = 0;
    double sy = 0;
    for (std::size_t i = 0; i < sampleCount_; ++i) {
      sx += samples_[i].dx;
      sy += samples_[i].dy;
    }
    const double span = samples_[sampleCount_ - 1].time - samples_[0].time;
    const double duration = span > 0 ? span + sampleFloor : sampleFloor;
    const double vx = sx / duration;
    const double vy = sy / duration;
    const double speed = std::hypot(vx, vy);
    if (finite(vx, vy) && speed >= tuning.momentumMinStartSpeed) {
      // A finite velocity whose length overflows is scaled through its half, which does not.
      const double scale = std::isfinite(speed)
                               ? std::min(tuning.momentumMaxSpeed / speed, 1.0)
                               : std::min(tuning.momentumMaxSpeed * 0.5 / std::hypot(vx * 0.5, vy * 0.5), 1.0);
      const Momentum m{vx * scale, vy * scale, time};
      if (finite(m.vx, m.vy)) momentum_ = m;
    }
  }
  emit(out, event(ScrollPhaseEvent{false}));
  clearSamples();
}

// Emits one zoom each time the spread changes by a full step, then measures from the new spread.
// With a pinchStep of 0.2 and a base of 100, reaching 120 zooms in; after that, 144 zooms in again
// and 100 zooms out.
void PadGestures::zoomStep(std::vector<Output>& out) {
  const double d = spread();
  // Without a positive base there is no ratio to take, so this spread becomes the base.
  if (pinchBase_ <= 0) {
    pinchBase_ = d;
    return;
  }
  const double r = d / pinchBase_;
  const double c = 1 + tuning.pinchStep;
  if (r >= c || r <= 1 / c) {
    pinchBase_ = d;
    emit(out, event(GestureEvent{r > 1 ? Gesture::zoomIn : Gesture::zoomOut}));
    emit(out, FeedbackOutput{Feedback::gesture});
  }
}

std::vector<PadGestures::Output> PadGestures::touchBegan(std::int64_t id, Point p, double t) {
  std::vector<Output> out;
  if (!finite(p) || !std::isfinite(t)) return out;
  Entry* entry = find(id);
  // A finger beyond the limit is never stored, so its later moves and lift find no entry and are
  // ignored.
  if (!entry && touchCount_ == maxTouches) return out;

  momentum_.reset();
  // The first finger opens a session, which lasts until none is left. This finger stays primary
  // throughout, and it alone steers the pointer, a drag or the strip.
  if (touchCount_ == 0) {
    sessionStart_ = t;
    sessionTravel_ = 0;
    fingers_ = 0;
    pointerLive_ = false;
    held_ = {};
    primary_ = id;
    // The strip is tested first, so a touch there never arms a drag, even right after a tap.
    if (strip && strip->contains(p)) {
      mode_ = Mode::strip;
    } else if (lastTap_ && t - lastTap_->time <= tuning.multiTapInterval &&
               distance(p, lastTap_->point) <= tuning.multiTapDistance) {
      mode_ = Mode::armed;
    } else {
      mode_ = Mode::pointer;
      lastTap_.reset();
    }
  }

  const Track track{p, p, t, 0};
  // A repeated begin for a known id restarts its track and leaves the count alone.
  if (entry) {
    entry->track = track;
  } else {
    auto* end = touches_.data() + touchCount_;
    auto* at = std::lower_bound(touches_.data(), end, id, [](const Entry& e, std::int64_t v) { return e.id < v; });
    std::move_backward(at, end, end + 1);
    *at = {id, track};
    ++touchCount_;
  }
  const std::size_t n = touchCount_;
  // Keeps the session's highest finger count, so lifting a two-finger touch one finger at a time
  // cannot pass for a one-finger tap.
  fingers_ = std::max(fingers_, n);

  // A third finger turns two-finger work into a swipe, closing an open scroll phase without
  // momentum. A drag or strip scroll carries on regardless.
  if (n == 3) {
    if (mode_ == Mode::scroll) {
      clearSamples();
      emit(out, event(ScrollPhaseEvent{false}));
    }
    if (mode_ == Mode::scroll || mode_ == Mode::two || mode_ == Mode::pinch) {
      mode_ = Mode::three;
      rebase();
    }
  } else if (n == 2) {
    if (mode_ == Mode::pointer || mode_ == Mode::armed || mode_ == Mode::strip) {
      mode_ = Mode::two;
      rebase();
      // The spread at this moment is the reference for telling a pinch from a scroll.
      pinchBase_ = spread();
    }
  } else if (n >= 4) {
    // Four fingers cancel whatever was going on, except a drag or strip use, which belongs to the
    // primary finger.
    if (mode_ != Mode::drag && mode_ != Mode::strip && mode_ != Mode::stripScroll) {
      if (mode_ == Mode::scroll) {
        clearSamples();
        emit(out, event(ScrollPhaseEvent{false}));
      }
      mode_ = Mode::spent;
    }
  }
  return out;
}

std::vector<PadGestures::Output> PadGestures::touchMoved(std::int64_t id, Point p, double t) {
  std::vector<Output> out;
  if (!finite(p) || !std::isfinite(t)) return out;
  Entry* entry = find(id);
  if (!entry) return out;

  Track& track = entry->track;
  const Point delta{p.x - track.last.x, p.y - track.last.y};
  const double dt = t - track.lastTime;
  // Travel is the farthest distance from the start, not the path length: a finger that goes out 20
  // and comes back still has 20 and fails a smaller tap slop.
  track.travel = std::max(track.travel, distance(track.start, p));
  track.last = p;
  track.lastTime = t;
  sessionTravel_ = std::max(sessionTravel_, track.travel);
  const bool isPrimary = primary_ == id;
  const std::size_t n = touchCount_;
  const double travel = track.travel;
  const double startY = track.start.y;

  switch (mode_) {
    case Mode::idle:
    case Mode::spent:
      break;
    case Mode::pointer:
    case Mode::drag:
      if (isPrimary) pointerStep(out, delta.x, delta.y, dt);
      break;
    case Mode::armed:
      if (isPrimary) {
        // Movement is held back while the touch may still be a tap; dragStart releases it.
        held_.x += delta.x;
        held_.y += delta.y;
        if (travel > tuning.tapSlop) dragStart(out);
      }
      break;
    case Mode::strip:
      if (isPrimary && travel > tuning.scrollSlop) {
        mode_ = Mode::stripScroll;
        emit(out, event(ScrollPhaseEvent{true}));
        // From the touch-down point, so the distance covered within the slop is not lost.
        scrollStep(out, 0, p.y - startY, t);
      }
      break;
    case Mode::stripScroll:
      if (isPrimary) scrollStep(out, 0, delta.y, t);
      break;
    case Mode::two: {
      if (n != 2) break;
      const Point mean = meanTranslation();
      const double moved = length(mean.x, mean.y);
      // Whichever is larger, the change in spread or the shared movement, decides between pinch
      // and scroll. With a pinchStep of 0.2 and a base of 200 the pinch threshold is 20: fingers
      // moving 15 apart each change the spread by 30 with no mean movement, so it is a pinch. On a
      // tie the mode waits for the next move.
      const double change = std::fabs(spread() - pinchBase_);
      if (change > std::max(tuning.pinchStep * pinchBase_ * 0.5, 12.0) && change > moved) {
        mode_ = Mode::pinch;
        zoomStep(out);
      } else if (moved > tuning.scrollSlop && moved > change) {
        mode_ = Mode::scroll;
        emit(out, event(ScrollPhaseEvent{true}));
        scrollStep(out, mean.x, mean.y, t);
      }
      break;
    }
    case Mode::scroll: {
      // Each finger reports separately, so its movement is shared out: two fingers both moving 10
      // add 5 and 5, scrolling 10 in all.
      const double count = static_cast<double>(n);
      scrollStep(out, delta.x / count, delta.y / count, t);
      break;
    }
    case Mode::pinch:
      if (n == 2) zoomStep(out);
      break;
    case Mode::three: {
      if (n != 3) break;
      const Point mean = meanTranslation();
      if (!(length(mean.x, mean.y) > tuning.swipeDistance)) break;
      // Spent lasts until every finger is up, which limits a session to one swipe.
      mode_ = Mode::spent;
      Gesture g;
      if (std::fabs(mean.x) > std::fabs(mean.y)) {
        g = mean.x < 0 ? Gesture::spaceRight : Gesture::spaceLeft;
      } else {
        g = mean.y >= 0 ? Gesture::appExpose : Gesture::missionControl;
      }
      emit(out, event(GestureEvent{g}));
      emit(out, FeedbackOutput{Feedback::gesture});
      break;
    }
  }
  return out;
}

std::vector<PadGestures::Output> PadGestures::touchEnded(std::int64_t id, bool cancelled, double t) {
  std::vector<Output> out;
  Entry* entry = find(id);
  if (!entry) return out;
  // An end is always taken, so nothing stays held; without a usable time it can mean nothing.
  if (!std::isfinite(t)) cancelled = true;

  // Copied before the removal below, which moves the next entry into this place.
  const Point lift = entry->track.last;
  auto* end = touches_.data() + touchCount_;
  std::move(entry + 1, end, entry);
  --touchCount_;
  const std::size_t n = touchCount_;
  const bool isPrimary = primary_ == id;

  switch (mode_) {
    case Mode::drag:
      if (isPrimary) {
        emit(out, event(ButtonEvent{MouseButton::left, false}));
        mode_ = Mode::spent;
      }
      break;
    case Mode::stripScroll:
      if (isPrimary) {
        scrollEnd(out, !cancelled, t);
        mode_ = Mode::spent;
      }
      break;
    case Mode::scroll:
      // Losing one of the two fingers already ends the scroll; the remaining one does nothing
      // more.
      if (n < 2) {
        scrollEnd(out, !cancelled, t);
        mode_ = Mode::spent;
      }
      break;
    case Mode::pinch:
      if (n < 2) mode_ = Mode::spent;
      break;
    case Mode::three:
      if (n < 3) mode_ = Mode::spent;
      break;
    // Mode two is kept when its first finger lifts, so the last lift can still recognise a
    // two-finger tap.
    default:
      break;
  }

  if (n != 0) return out;

  const bool ok = !cancelled && sessionTravel_ <= tuning.tapSlop;
  const double elapsed = t - sessionStart_;
  const bool oneFingerMode = mode_ == Mode::pointer || mode_ == Mode::armed || mode_ == Mode::strip;
  if (oneFingerMode && ok && fingers_ == 1 && elapsed <= tuning.tapMaxDuration) {
    int count = 1;
    // A tap in armed mode extends the previous one: counts run 1, 2, 3 and then stay at 3. Outside
    // armed mode the count starts again at 1.
    if (mode_ == Mode::armed) count = std::min((lastTap_ ? lastTap_->count : 0) + 1, 3);
    lastTap_ = LastTap{t, lift, static_cast<std::uint8_t>(count)};
    emit(out, event(ClickEvent{MouseButton::left, static_cast<std::uint8_t>(count)}));
    emit(out, FeedbackOutput{Feedback::click});
    primary_.reset();
    mode_ = Mode::idle;
    return out;
  }
  // Still being in mode two means that neither a scroll nor a pinch was recognised.
  if (mode_ == Mode::two && ok && fingers_ == 2 && elapsed <= tuning.twoFingerTapMaxDuration) {
    emit(out, event(ClickEvent{MouseButton::right, 1}));
    emit(out, FeedbackOutput{Feedback::click});
  }
  // Anything but a one-finger tap breaks the multiple-click chain.
  lastTap_.reset();
  primary_.reset();
  mode_ = Mode::idle;
  return out;
}

std::vector<PadGestures::Output> PadGestures::tick(double t) {
  std::vector<Output> out;
  if (!std::isfinite(t)) return out;
  // A finger that rests within the slop sends no moves, so only the clock can turn the hold into a
  // drag.
  if (mode_ == Mode::armed && touchCount_ == 1 && t - sessionStart_ >= tuning.dragHold &&
      sessionTravel_ <= tuning.tapSlop) {
    dragStart(out);
  }
  // The speed decays exponentially, and the step is the exact distance covered since the last
  // tick, so the total does not depend on the tick rate. At 1000 per second with a time constant
  // of 0.5 s, the first 0.5 s scrolls about 316 of a possible 500.
  if (momentum_ && t > momentum_->time) {
    const double T = tuning.momentumTimeConstant;
    const double d = std::exp(-(t - momentum_->time) / T);
    const ScrollOutput step{momentum_->vx * T * (1 - d), momentum_->vy * T * (1 - d)};
    const double vx = momentum_->vx * d;
    const double vy = momentum_->vy * d;
    if (!finite(step.dx, step.dy)) {
      momentum_.reset();
      return out;
    }
    emit(out, step);
    const double speed = length(vx, vy);
    // A speed that cannot be compared, or none left at all, ends it as well.
    if (!(speed >= tuning.momentumStopSpeed) || speed == 0 || !finite(vx, vy)) {
      momentum_.reset();
    } else {
      // The decayed speed and this time become the start of the next step.
      momentum_ = Momentum{vx, vy, t};
    }
  }
  return out;
}

}  // namespace qx
