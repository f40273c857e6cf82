// Random operation sequences through both recognisers: whatever the caller does, nothing the
// host would misread comes out, and ending every touch leaves nothing held.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit/controller/DirectTouch.hpp"
#include "kit/controller/PadGestures.hpp"
#include "kit/controller/TouchOutputs_test.hpp"

namespace qx {
namespace {

constexpr std::uint64_t seeds[] = {1, 0xC0FFEE, 20261231};
constexpr int sequencesPerSeed = 1000;
constexpr int operationsPerSequence = 60;
constexpr std::int64_t highestId = 5;

// What the host sees must make sense on its own: buttons and scroll phases alternate, click
// counts are 1..3, amounts are finite, no call returns more than three outputs.
class Monitor {
 public:
  void event(const InputEvent& e) {
    if (auto* b = std::get_if<ButtonEvent>(&e)) {
      if (b->down == buttonDown_) fail(b->down ? "button down while down" : "button up without a down");
      buttonDown_ = b->down;
      if (b->down) ++downs_;
    }
    if (auto* c = std::get_if<ClickEvent>(&e)) {
      if (c->count < 1 || c->count > 3) fail("click count " + std::to_string(c->count));
      ++clicks_;
    }
    if (auto* p = std::get_if<ScrollPhaseEvent>(&e)) {
      if (p->began == phaseOpen_) fail(p->began ? "scroll phase begun twice" : "scroll phase end without a begin");
      phaseOpen_ = p->began;
    }
  }
  void amount(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) fail("non-finite amount");
  }
  void count(std::size_t n) {
    if (n > 3) fail(std::to_string(n) + " outputs from one call");
  }
  void fail(const std::string& what) {
    if (problem_.empty()) problem_ = what;
  }

  void watch(const std::vector<PadGestures::Output>& out) {
    count(out.size());
    for (const auto& o : out) {
      if (auto* p = std::get_if<PadGestures::PointerOutput>(&o)) amount(p->dx, p->dy);
      if (auto* s = std::get_if<PadGestures::ScrollOutput>(&o)) amount(s->dx, s->dy);
      if (auto* e = std::get_if<PadGestures::EventOutput>(&o)) event(e->event);
    }
  }
  void watch(const std::vector<DirectTouch::Output>& out) {
    count(out.size());
    for (const auto& o : out) {
      if (auto* e = std::get_if<DirectTouch::EventOutput>(&o)) event(e->event);
    }
  }

  // The host's view and the recogniser's agree: a held button is a drag, an open phase a scroll.
  void agree(const PadGestures& pad) {
    if (pad.isDragging() != buttonDown_) fail(buttonDown_ ? "button down outside a drag" : "drag without a button");
    const bool scrolling = pad.mode() == PadGestures::Mode::scroll || pad.mode() == PadGestures::Mode::stripScroll;
    if (scrolling != phaseOpen_) fail(phaseOpen_ ? "scroll phase open outside a scroll" : "scroll without a phase");
  }
  void agree(const DirectTouch& touch) {
    if (touch.isDragging() != buttonDown_) fail(buttonDown_ ? "button down outside a drag" : "drag without a button");
  }

  bool buttonDown() const { return buttonDown_; }
  bool phaseOpen() const { return phaseOpen_; }
  int clicks() const { return clicks_; }
  const std::string& problem() const { return problem_; }

 private:
  bool buttonDown_ = false;
  bool phaseOpen_ = false;
  int downs_ = 0;
  int clicks_ = 0;
  std::string problem_;
};

// Inputs as a careless touch system or caller produces them.
class Source {
 public:
  explicit Source(std::uint64_t seed) : rng_(seed) {}

  std::int64_t id() { return std::uniform_int_distribution<std::int64_t>(0, highestId)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  double coordinate() {
    if (chance(0.02)) {
      const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1e308, -1e308, 1e200};
      return odd[pick(6)];
    }
    return std::uniform_real_distribution<double>(0, 1000)(rng_);
  }
  Point point() { return {coordinate(), coordinate()}; }
  PointerCoordinates position() {
    return {static_cast<std::uint16_t>(pick(65536)), static_cast<std::uint16_t>(pick(65536))};
  }

  // Mostly forward in small steps, sometimes back, rarely not a number at all.
  double time() {
    if (chance(0.01)) return chance(0.5) ? std::numeric_limits<double>::quiet_NaN()
                                         : std::numeric_limits<double>::infinity();
    if (chance(0.05)) {
      now_ -= std::uniform_real_distribution<double>(0, 1)(rng_);
    } else {
      now_ += std::uniform_real_distribution<double>(0, 0.1)(rng_);
    }
    latest_ = std::max(latest_, now_);
    return now_;
  }
  double latest() const { return latest_; }
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }

 private:
  std::mt19937_64 rng_;
  double now_ = 0;
  double latest_ = 0;
};

std::string show(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}
std::string show(Point p) { return "(" + show(p.x) + ", " + show(p.y) + ")"; }

// One call, kept so that a failing sequence can be printed; formatted only then.
struct Op {
  const char* name;
  std::int64_t id = -1;
  bool hasPoint = false;
  Point p;
  bool hasTime = false;
  double t = 0;
  int cancelled = -1;  // -1: no such argument
};

std::string show(const Op& op) {
  std::string s = std::string(op.name) + "(";
  std::string sep;
  if (op.id >= 0) {
    s += std::to_string(op.id);
    sep = ", ";
  }
  if (op.cancelled >= 0) {
    s += sep + (op.cancelled ? "cancelled" : "lifted");
    sep = ", ";
  }
  if (op.hasPoint) {
    s += sep + show(op.p);
    sep = ", ";
  }
  if (op.hasTime) s += sep + show(op.t);
  return s + ")";
}

struct Failure {
  std::uint64_t seed;
  int sequence;
  std::string problem;
  std::vector<Op> log;
};

void report(const Failure& f) {
  std::ostringstream s;
  s << "seed " << f.seed << ", sequence " << f.sequence << ": " << f.problem << "\noperations:";
  for (const auto& op : f.log) s << "\n  " << show(op);
  ADD_FAILURE() << s.str();
}

// One sequence through PadGestures; returns a problem, or an empty text.
std::string padSequence(Source& src, std::vector<Op>& log, bool dropAsCancelled) {
  PadGestures pad(Acceleration{1, 2, 0.2, 1.2}, 1, src.chance(0.3),
                  src.chance(0.5) ? std::optional<Rect>(Rect{{0, 0}, {80, 1000}}) : std::nullopt);
  Monitor m;
  for (int i = 0; i < operationsPerSequence && m.problem().empty(); ++i) {
    switch (src.pick(6)) {
      case 0:
      case 1: {
        const auto id = src.id();
        const Point p = src.point();
        const double t = src.time();
        log.push_back({"began", id, true, p, true, t});
        m.watch(pad.touchBegan(id, p, t));
        m.agree(pad);
        break;
      }
      case 2:
      case 3: {
        const auto id = src.id();
        const Point p = src.point();
        const double t = src.time();
        log.push_back({"moved", id, true, p, true, t});
        m.watch(pad.touchMoved(id, p, t));
        m.agree(pad);
        break;
      }
      case 4: {
        const auto id = src.id();
        const bool cancelled = src.chance(0.3);
        const double t = src.time();
        log.push_back({"ended", id, false, {}, true, t, cancelled});
        m.watch(pad.touchEnded(id, cancelled, t));
        m.agree(pad);
        break;
      }
      case 5: {
        if (src.chance(0.1)) {
          log.push_back({"stopMomentum", -1, false, {}, false, 0, -1});
          pad.stopMomentum();
          break;
        }
        const double t = src.time();
        log.push_back({"tick", -1, false, {}, true, t});
        m.watch(pad.tick(t));
        m.agree(pad);
        break;
      }
    }
  }
  if (!m.problem().empty()) return m.problem();

  // Every remaining touch ends.
  double t = src.latest();
  const int clicksBefore = m.clicks();
  for (std::int64_t id = 0; id <= highestId; ++id) {
    const bool cancelled = dropAsCancelled || src.chance(0.5);
    const bool hadMomentum = pad.momentum().has_value();
    t += src.uniform(0, 0.01);
    log.push_back({"ended", id, false, {}, true, t, cancelled});
    m.watch(pad.touchEnded(id, cancelled, t));
    m.agree(pad);
    if (dropAsCancelled && !hadMomentum && pad.momentum()) return "a cancelled end started momentum";
  }
  if (dropAsCancelled && m.clicks() != clicksBefore) return "a cancelled end clicked";
  if (!m.problem().empty()) return m.problem();
  if (m.buttonDown()) return "button left down";
  if (m.phaseOpen()) return "scroll phase left open";
  if (pad.isDragging()) return "still dragging";
  if (pad.mode() != PadGestures::Mode::idle) return "mode is not idle";
  if (pad.touchCount() != 0) return "touches remain";

  // Momentum runs out within 2.2 s of the latest time, whatever the tick spacing.
  const double deadline = t + 2.2;
  while (pad.momentum() && t <= deadline) {
    t += src.uniform(0.001, 0.1);
    m.watch(pad.tick(t));
    m.agree(pad);
  }
  if (!m.problem().empty()) return m.problem();
  if (pad.momentum()) return "momentum still running 2.2 s after the last touch";
  if (pad.wantsTicks()) return "still wants ticks";
  return {};
}

std::string directSequence(Source& src, std::vector<Op>& log, bool dropAsCancelled) {
  DirectTouch touch;
  Monitor m;
  for (int i = 0; i < operationsPerSequence && m.problem().empty(); ++i) {
    switch (src.pick(8)) {
      case 0:
      case 1: {
        const auto id = src.id();
        const Point p = src.point();
        const double t = src.time();
        log.push_back({"began", id, true, p, true, t});
        m.watch(touch.touchBegan(id, src.position(), p, t));
        m.agree(touch);
        break;
      }
      case 2:
      case 3: {
        const auto id = src.id();
        const Point p = src.point();
        log.push_back({"moved", id, true, p});
        m.watch(touch.touchMoved(id, src.position(), p));
        m.agree(touch);
        break;
      }
      case 4:
      case 5: {
        const auto id = src.id();
        const bool cancelled = src.chance(0.3);
        const Point p = src.point();
        const double t = src.time();
        log.push_back({"ended", id, true, p, true, t, cancelled});
        m.watch(touch.touchEnded(id, src.position(), cancelled, p, t));
        m.agree(touch);
        break;
      }
      case 6: {
        const double t = src.time();
        log.push_back({"checkHold", -1, false, {}, true, t});
        m.watch(touch.checkHold(t));
        m.agree(touch);
        break;
      }
      case 7:
        if (src.chance(0.5)) {
          log.push_back({"abandon", -1, false, {}, false, 0, -1});
          m.watch(touch.abandon());
          m.agree(touch);
        } else {
          log.push_back({"reset", -1, false, {}, false, 0, -1});
          m.watch(touch.reset());
          m.agree(touch);
        }
        break;
    }
  }
  if (!m.problem().empty()) return m.problem();

  double t = src.latest();
  const int clicksBefore = m.clicks();
  for (std::int64_t id = 0; id <= highestId; ++id) {
    const bool cancelled = dropAsCancelled || src.chance(0.5);
    t += src.uniform(0, 0.01);
    log.push_back({"ended", id, false, {}, true, t, cancelled});
    m.watch(touch.touchEnded(id, src.position(), cancelled, {500, 500}, t));
    m.agree(touch);
  }
  if (dropAsCancelled && m.clicks() != clicksBefore) return "a cancelled end clicked";
  if (!m.problem().empty()) return m.problem();
  if (m.buttonDown()) return "button left down";
  if (touch.isDragging()) return "still dragging";
  if (touch.isPending()) return "still pending";
  if (touch.state() != DirectTouch::State::idle) return "state is not idle";
  if (touch.touchCount() != 0) return "touches remain";
  return {};
}

template <class Sequence>
void property(Sequence sequence, bool dropAsCancelled) {
  for (const std::uint64_t seed : seeds) {
    Source src(seed ^ (dropAsCancelled ? 0x9e3779b97f4a7c15ull : 0));
    for (int n = 0; n < sequencesPerSeed; ++n) {
      std::vector<Op> log;
      const std::string problem = sequence(src, log, dropAsCancelled);
      if (!problem.empty()) {
        report({seed, n, problem, log});
        return;
      }
    }
  }
}

TEST(TouchPropertiesTest, PadGesturesLeavesNothingHeld) { property(padSequence, false); }
TEST(TouchPropertiesTest, PadGesturesDroppedAsCancelledLeavesNothingHeld) { property(padSequence, true); }
TEST(TouchPropertiesTest, DirectTouchLeavesNothingHeld) { property(directSequence, false); }
TEST(TouchPropertiesTest, DirectTouchDroppedAsCancelledLeavesNothingHeld) { property(directSequence, true); }

// Momentum at the cap decays below the stop speed within ln(6000 / 12) x 0.33 s, about 2.05 s,
// however the ticks are spaced.
TEST(TouchPropertiesTest, FastestMomentumEndsInTime) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    PadGestures pad(Acceleration{}, 1, false, std::nullopt);
    pad.touchBegan(1, {100, 100}, 0);
    pad.touchBegan(2, {200, 100}, 0);
    pad.touchMoved(1, {100, 110}, 0.01);
    pad.touchMoved(2, {200, 110}, 0.01);
    pad.touchMoved(1, {100, 600}, 0.02);
    pad.touchMoved(2, {200, 600}, 0.02);
    pad.touchEnded(1, false, 0.03);
    ASSERT_TRUE(pad.momentum());
    ASSERT_NEAR(std::hypot(pad.momentum()->vx, pad.momentum()->vy), 6000, 1e-9);
    double t = 0.03;
    while (pad.momentum() && t < 10) {
      t += std::uniform_real_distribution<double>(0.001, 0.1)(rng);
      pad.tick(t);
    }
    EXPECT_LE(t - 0.03, std::log(6000.0 / 12) * 0.33 + 0.1) << "round " << round;
  }
}

}  // namespace
}  // namespace qx
