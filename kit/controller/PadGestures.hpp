#pragma once
// The controller's screen used as a trackpad: raw touches and ticks in, pointer motion, scroll
// amounts, input events and interface cues out. A plain value with no clock of its own: every
// time is the caller's, in seconds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/media/Acceleration.hpp"
#include "kit/protocol/Geometry.hpp"
#include "kit/protocol/InputEvent.hpp"

namespace qx {

class PadGestures {
 public:
  struct Tuning {
    double tapMaxDuration = 0.25;           // longest one-finger session that is a tap, s
    double twoFingerTapMaxDuration = 0.35;  // longest two-finger session that is a tap, s
    double tapSlop = 10.0;                  // most travel of a tap; travel that drags when armed
    double deadZone = 2.0;                  // motion that builds up before the pointer moves
    double multiTapInterval = 0.4;          // previous tap to next touch for a repeat, s
    double multiTapDistance = 40.0;         // previous tap to next touch for a repeat, points
    double dragHold = 0.25;                 // rest of an armed touch that starts a drag, s
    double scrollSlop = 5.0;                // travel that starts a scroll
    double scrollGain = 1.5;                // factor on every scroll amount
    double pinchStep = 0.3;                 // relative change of spread per zoom step
    double swipeDistance = 40.0;            // mean travel of three fingers for a swipe
    double momentumTimeConstant = 0.33;     // decay of momentum, s
    double momentumMinStartSpeed = 150.0;   // points per second
    double momentumStopSpeed = 12.0;        // points per second
    double momentumMaxSpeed = 6000.0;       // points per second
    bool operator==(const Tuning&) const = default;
  };

  struct Track {
    Point start;          // where the finger was at the last re-basing
    Point last;           // its latest position
    double lastTime = 0;  // time of that position
    double travel = 0;    // largest distance from start so far; re-basing keeps it
    bool operator==(const Track&) const = default;
  };

  enum class Mode : std::uint8_t { idle, pointer, armed, drag, strip, stripScroll, two, scroll, pinch, three, spent };

  enum class Feedback : std::uint8_t { click, grab, gesture };

  struct PointerOutput {
    double dx = 0;
    double dy = 0;
    bool operator==(const PointerOutput&) const = default;
  };
  struct ScrollOutput {
    double dx = 0;
    double dy = 0;
    bool operator==(const ScrollOutput&) const = default;
  };
  struct EventOutput {
    InputEvent event;
    bool operator==(const EventOutput&) const = default;
  };
  struct FeedbackOutput {
    Feedback feedback = Feedback::click;
    bool operator==(const FeedbackOutput&) const = default;
  };
  using Output = std::variant<PointerOutput, ScrollOutput, EventOutput, FeedbackOutput>;

  struct LastTap {
    double time = 0;
    Point point;
    std::uint8_t count = 0;
    bool operator==(const LastTap&) const = default;
  };
  struct Momentum {
    double vx = 0;  // points per second
    double vy = 0;
    double time = 0;  // when it was last advanced
    bool operator==(const Momentum&) const = default;
  };

  // Lost ends must not grow the state without bound; real surfaces report about ten touches
  // and about a dozen scroll samples per 0.1 s.
  static constexpr std::size_t maxTouches = 32;
  static constexpr std::size_t maxSamples = 64;

  // Two constructors rather than a defaulted Tuning argument: a nested type's defaults are not
  // usable inside its enclosing class.
  PadGestures(Acceleration acceleration, double scrollSpeed, bool invertScroll, std::optional<Rect> strip);
  PadGestures(Acceleration acceleration, double scrollSpeed, bool invertScroll, std::optional<Rect> strip,
              Tuning tuning);

  // Each returns the outputs to act on, in order; never more than three.
  std::vector<Output> touchBegan(std::int64_t id, Point point, double time);
  std::vector<Output> touchMoved(std::int64_t id, Point point, double time);
  std::vector<Output> touchEnded(std::int64_t id, bool cancelled, double time);
  std::vector<Output> tick(double time);
  void stopMomentum() { momentum_.reset(); }

  // The owner ticks regularly while this holds.
  bool wantsTicks() const { return mode_ == Mode::armed || momentum_.has_value(); }
  bool isDragging() const { return mode_ == Mode::drag; }

  Mode mode() const { return mode_; }
  const std::optional<LastTap>& lastTap() const { return lastTap_; }
  const std::optional<Momentum>& momentum() const { return momentum_; }
  std::optional<std::int64_t> primary() const { return primary_; }
  std::size_t touchCount() const { return touchCount_; }
  std::size_t sampleCount() const { return sampleCount_; }

  Acceleration acceleration;
  double scrollSpeed;
  bool invertScroll;
  std::optional<Rect> strip;
  Tuning tuning;

 private:
  struct Entry {
    std::int64_t id = 0;
    Track track;
  };
  struct Sample {
    double time = 0;
    double dx = 0;
    double dy = 0;
  };

  Entry* find(std::int64_t id);
  void rebase();
  double spread() const;
  Point meanTranslation() const;
  double gainAtRest() const { return acceleration.gain(0); }

  void pointerStep(std::vector<Output>& out, double dx, double dy, double dt);
  void dragStart(std::vector<Output>& out);
  void scrollStep(std::vector<Output>& out, double dx, double dy, double time);
  void scrollEnd(std::vector<Output>& out, bool allowed, double time);
  void zoomStep(std::vector<Output>& out);
  void clearSamples() { sampleCount_ = 0; }

  // Ordered by identifier, so spread and mean translation walk them in that order.
  std::array<Entry, maxTouches> touches_{};
  std::size_t touchCount_ = 0;
  std::optional<std::int64_t> primary_;
  Mode mode_ = Mode::idle;
  double sessionStart_ = 0;
  double sessionTravel_ = 0;
  std::size_t fingers_ = 0;
  bool pointerLive_ = false;
  Point held_;
  std::optional<LastTap> lastTap_;
  double pinchBase_ = 0;
  std::array<Sample, maxSamples> samples_{};  // oldest first
  std::size_t sampleCount_ = 0;
  std::optional<Momentum> momentum_;
};

static_assert(std::is_same_v<std::variant_alternative_t<0, PadGestures::Output>, PadGestures::PointerOutput>);
static_assert(std::is_same_v<std::variant_alternative_t<1, PadGestures::Output>, PadGestures::ScrollOutput>);
static_assert(std::is_same_v<std::variant_alternative_t<2, PadGestures::Output>, PadGestures::EventOutput>);
static_assert(std::is_same_v<std::variant_alternative_t<3, PadGestures::Output>, PadGestures::FeedbackOutput>);

}  // namespace qx
