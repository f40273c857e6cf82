#pragma once
// Touches on the remote picture itself: the host's pointer goes to the touched point, a tap
// clicks there (again for double and triple clicks), moving drags with the left button and
// resting gives a right click. A plain value with no clock of its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/controller/PadGestures.hpp"
#include "kit/protocol/Geometry.hpp"
#include "kit/protocol/InputEvent.hpp"

namespace qx {

class DirectTouch {
 public:
  struct Tuning {
    double tapMaxDuration = 0.3;     // longest touch that is a tap, s
    double tapSlop = 10.0;           // distance from the touch-down point that makes a drag
    double holdForRightClick = 0.5;  // rest that gives a right click, s
    double multiTapInterval = 0.4;   // lift to lift for a repeated tap, s
    double multiTapDistance = 40.0;  // lift point to lift point for a repeated tap
    bool operator==(const Tuning&) const = default;
  };

  enum class State : std::uint8_t { idle, down, dragging, spent };

  struct EventOutput {
    InputEvent event;
    bool operator==(const EventOutput&) const = default;
  };
  struct FeedbackOutput {
    PadGestures::Feedback feedback = PadGestures::Feedback::click;
    bool operator==(const FeedbackOutput&) const = default;
  };
  using Output = std::variant<EventOutput, FeedbackOutput>;

  struct LastTap {
    double time = 0;
    Point location;
    std::uint8_t count = 0;
    bool operator==(const LastTap&) const = default;
  };

  static constexpr std::size_t maxTouches = 32;

  DirectTouch();
  explicit DirectTouch(Tuning tuning) : tuning(tuning) {}

  // position: the point under the finger in pointer coordinates; location: in the view's
  // points. Each returns the outputs to act on, in order; never more than three.
  std::vector<Output> touchBegan(std::int64_t id, PointerCoordinates position, Point location, double time);
  std::vector<Output> touchMoved(std::int64_t id, PointerCoordinates position, Point location);
  std::vector<Output> touchEnded(std::int64_t id, PointerCoordinates position, bool cancelled, Point location,
                                 double time);
  // The owner calls this while isPending holds.
  std::vector<Output> checkHold(double time);
  // Ends the gesture but keeps tracking the fingers.
  std::vector<Output> abandon();
  // Forgets the fingers and the gesture.
  std::vector<Output> reset();

  bool isPending() const { return state_ == State::down; }
  bool isDragging() const { return state_ == State::dragging; }

  State state() const { return state_; }
  const std::optional<LastTap>& lastTap() const { return lastTap_; }
  std::optional<std::int64_t> primary() const { return primary_; }
  std::size_t touchCount() const { return touchCount_; }
  Point start() const { return start_; }
  double startTime() const { return startTime_; }

  Tuning tuning;

 private:
  bool tracked(std::int64_t id) const;
  bool forget(std::int64_t id);

  State state_ = State::idle;
  std::array<std::int64_t, maxTouches> touches_{};
  std::size_t touchCount_ = 0;
  std::optional<std::int64_t> primary_;
  Point start_;
  double startTime_ = 0;
  std::optional<LastTap> lastTap_;
};

static_assert(std::is_same_v<std::variant_alternative_t<0, DirectTouch::Output>, DirectTouch::EventOutput>);
static_assert(std::is_same_v<std::variant_alternative_t<1, DirectTouch::Output>, DirectTouch::FeedbackOutput>);

}  // namespace qx
