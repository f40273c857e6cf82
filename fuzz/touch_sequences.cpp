// Touch scripts through both recognisers, the picture geometry and the acceleration. After every
// call the outputs must make sense to the host on their own; at the end, with every touch
// ended as cancelled and momentum ticked out, nothing may be held.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

#include "fuzz/Check.hpp"
#include "fuzz/touch_script.hpp"
#include "kit/controller/DirectTouch.hpp"
#include "kit/controller/PadGestures.hpp"
#include "kit/controller/RemotePicture.hpp"
#include "kit/media/Acceleration.hpp"

namespace {

using namespace qx;
using namespace qx::touchscript;

// Folds ID bytes into 0 to 7, so 13 becomes 5 and separate operations often meet the same touch.
// The cleanup loop ends exactly this range; an ID outside it would stay down.
constexpr std::uint8_t idRange = 8;

// Buttons and scroll phases alternate, click counts are 1..3, amounts are finite.
struct Monitor {
  // Rebuilt from the emitted events alone, as a host would see them, and then compared with what
  // the recogniser says of itself.
  bool buttonDown = false;
  bool phaseOpen = false;

  // Applies one event to the host's view. A second button-down without an up between them fails,
  // since the event must differ from the current state; scroll phases follow the same rule. Clicks
  // with a button other than left must have a count of 1.
  void event(const InputEvent& e) {
    if (auto* b = std::get_if<ButtonEvent>(&e)) {
      CHECK(b->button == MouseButton::left);
      CHECK(b->down != buttonDown);
      buttonDown = b->down;
    } else if (auto* c = std::get_if<ClickEvent>(&e)) {
      CHECK(c->count >= 1 && c->count <= 3);
      CHECK(c->button == MouseButton::left || c->count == 1);
    } else if (auto* p = std::get_if<ScrollPhaseEvent>(&e)) {
      CHECK(p->began != phaseOpen);
      phaseOpen = p->began;
    } else {
      CHECK(std::holds_alternative<PointerAtEvent>(e) || std::holds_alternative<GestureEvent>(e));
    }
  }

  // Events are applied in output order before the state checks, because the recogniser already
  // stands at the end of the call while the monitor still stands at its start. An empty output is
  // checked too, which catches a state change that sent no event.
  void watch(const std::vector<PadGestures::Output>& out, const PadGestures& pad) {
    CHECK(out.size() <= 3);
    for (const auto& o : out) {
      if (auto* p = std::get_if<PadGestures::PointerOutput>(&o)) CHECK(std::isfinite(p->dx) && std::isfinite(p->dy));
      if (auto* s = std::get_if<PadGestures::ScrollOutput>(&o)) CHECK(std::isfinite(s->dx) && std::isfinite(s->dy));
      if (auto* e = std::get_if<PadGestures::EventOutput>(&o)) event(e->event);
    }
    // The host's view and the recogniser's agree: a held button is a drag, an open phase a scroll.
    CHECK(pad.isDragging() == buttonDown);
    CHECK(phaseOpen == (pad.mode() == PadGestures::Mode::scroll || pad.mode() == PadGestures::Mode::stripScroll));
    CHECK(pad.touchCount() <= PadGestures::maxTouches);
    CHECK(pad.sampleCount() <= PadGestures::maxSamples);
    if (pad.momentum()) CHECK(std::isfinite(pad.momentum()->vx) && std::isfinite(pad.momentum()->vy));
  }

  // Direct touch shares the event rules but must not open a scroll phase.
  void watch(const std::vector<DirectTouch::Output>& out, const DirectTouch& touch) {
    CHECK(out.size() <= 3);
    for (const auto& o : out) {
      if (auto* e = std::get_if<DirectTouch::EventOutput>(&o)) event(e->event);
    }
    CHECK(!phaseOpen);
    CHECK(touch.isDragging() == buttonDown);
    CHECK(touch.touchCount() <= DirectTouch::maxTouches);
  }
};

bool sameBits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void checkGeometry(Reader& in) {
  // Braced initialisers are evaluated left to right, so the reads follow the order of the script.
  // Passing them as ordinary function arguments would not guarantee that order.
  const Size picture{in.real(), in.real()};
  const Rect view{{in.real(), in.real()}, {in.real(), in.real()}};
  const Point position{in.real(), in.real()};

  const Rect fit = RemotePicture::fitted(picture, view);
  const bool goodPicture = picture.width > 0 && picture.height > 0 && std::isfinite(picture.width) &&
                           std::isfinite(picture.height);
  if (!goodPicture) {
    // For an unusable picture the view must come back unchanged, NaN included, hence sameBits and
    // not ==.
    CHECK(sameBits(fit.origin.x, view.origin.x) && sameBits(fit.origin.y, view.origin.y) &&
          sameBits(fit.size.width, view.size.width) && sameBits(fit.size.height, view.size.height));
  } else if (std::isfinite(view.minX()) && std::isfinite(view.minY()) && std::isfinite(view.maxX()) &&
             std::isfinite(view.maxY())) {
    // Reached only when the view's edges are finite. An origin of 1e308 with a width of 1e308 has
    // finite parts but a far edge that overflows to infinity, and is left out.
    CHECK(std::isfinite(fit.origin.x) && std::isfinite(fit.origin.y) && std::isfinite(fit.size.width) &&
          std::isfinite(fit.size.height));
    // Its own rectangle is standardised; a picture too small to scale gets the view as it is.
    CHECK((fit.size.width >= 0 && fit.size.height >= 0) || fit == view);
  }

  const PointerCoordinates c = RemotePicture::pointerCoordinates(position, picture);
  // Written as !(width > 1) so that a NaN width counts as unusable as well. A picture of width 1
  // or less must also give 0.
  if (std::isnan(position.x) || !(picture.width > 1) || !std::isfinite(picture.width)) CHECK(c.x == 0);
  if (std::isnan(position.y) || !(picture.height > 1) || !std::isfinite(picture.height)) CHECK(c.y == 0);
}

// The movement and the interval come straight from the script, so zero, negative and NaN intervals
// are tried, and the result must still be finite.
void checkAcceleration(Reader& in, const Acceleration& a) {
  const double dx = in.real();
  const double dy = in.real();
  const double dt = in.real();
  const double speed = in.real();
  const auto m = a.apply(dx, dy, dt);
  CHECK(std::isfinite(m.dx) && std::isfinite(m.dy));
  // A NaN speed falls back to the plain sensitivity. That may itself be NaN here, since it was
  // read from the input.
  CHECK(sameBits(a.gain(std::nan("")), a.sensitivity));
  (void)a.gain(speed);
}

}  // namespace

// Feeds one script to both recognisers, with a monitor checking the output after each call that
// returns one. Then it ends every possible touch as cancelled and ticks the pad until its momentum
// is gone, so anything still held at the end is a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  // Reads past the end give zero, so an input shorter than the header still yields complete
  // settings, with the missing ones 0.
  Acceleration acceleration{in.real(), in.real(), in.real(), in.real()};
  const Rect strip{{in.real(), in.real()}, {in.real(), in.real()}};
  const double scrollSpeed = in.real();
  const std::uint8_t flags = in.byte();

  PadGestures pad(acceleration, scrollSpeed, (flags & inverted) != 0,
                  (flags & hasStrip) ? std::optional<Rect>(strip) : std::nullopt);
  DirectTouch touch;
  // One monitor per recogniser: each sends its own button events, and mixing them would break the
  // alternation check.
  Monitor padSeen;
  Monitor touchSeen;
  double latest = 0;
  // Keeps the largest finite time seen, starting from 0. The cleanup uses it, so it does not run
  // at a NaN or infinite time or before an earlier finite one.
  auto note = [&latest](double t) {
    if (std::isfinite(t) && t > latest) latest = t;
  };

  // The cap bounds the time one input can take; operations after the first 4096 are not run.
  for (int steps = 0; !in.done() && steps < 4096; ++steps) {
    // There are ten operations, so a byte of 13 becomes 3, a tick.
    const std::uint8_t op = in.byte() % opCount;
    switch (op) {
      case began:
      case moved: {
        const std::int64_t id = in.byte() % idRange;
        const Point p{in.real(), in.real()};
        const double t = in.real();
        // Read from the script independently of the point, so the two may disagree about where the
        // touch is.
        const PointerCoordinates position{in.u16(), in.u16()};
        note(t);
        if (op == began) {
          padSeen.watch(pad.touchBegan(id, p, t), pad);
          touchSeen.watch(touch.touchBegan(id, position, p, t), touch);
        } else {
          padSeen.watch(pad.touchMoved(id, p, t), pad);
          touchSeen.watch(touch.touchMoved(id, position, p), touch);
        }
        break;
      }
      case ended: {
        const std::int64_t id = in.byte() % idRange;
        // Only the lowest bit counts: 3 is cancelled, 2 is not.
        const bool cancelled = (in.byte() & 1) != 0;
        const Point p{in.real(), in.real()};
        const double t = in.real();
        const PointerCoordinates position{in.u16(), in.u16()};
        note(t);
        padSeen.watch(pad.touchEnded(id, cancelled, t), pad);
        touchSeen.watch(touch.touchEnded(id, position, cancelled, p, t), touch);
        break;
      }
      case tick: {
        const double t = in.real();
        note(t);
        padSeen.watch(pad.tick(t), pad);
        break;
      }
      case checkHold: {
        const double t = in.real();
        note(t);
        touchSeen.watch(touch.checkHold(t), touch);
        break;
      }
      case abandon: touchSeen.watch(touch.abandon(), touch); break;
      case reset: touchSeen.watch(touch.reset(), touch); break;
      // Returns no output, so the next pad call that is watched checks the state it leaves.
      case stopMomentum: pad.stopMomentum(); break;
      case geometry: checkGeometry(in); break;
      case accelerate: checkAcceleration(in, acceleration); break;
      default: break;
    }
  }

  // Drop everything: each touch ends as cancelled, which must release all without a click.
  for (std::int64_t id = 0; id < idRange; ++id) {
    // Taken before the call, because momentum that is already running may go on, but a cancelled
    // touch must not start any.
    const bool hadMomentum = pad.momentum().has_value();
    const auto padOut = pad.touchEnded(id, true, latest);
    padSeen.watch(padOut, pad);
    CHECK(hadMomentum || !pad.momentum());
    // IDs that are not down are ended as well, so both recognisers must accept an end without a
    // matching start.
    const auto touchOut = touch.touchEnded(id, {0, 0}, true, {0, 0}, latest);
    touchSeen.watch(touchOut, touch);
    for (const auto& o : padOut) {
      if (auto* e = std::get_if<PadGestures::EventOutput>(&o)) CHECK(!std::holds_alternative<ClickEvent>(e->event));
    }
    for (const auto& o : touchOut) {
      if (auto* e = std::get_if<DirectTouch::EventOutput>(&o)) CHECK(!std::holds_alternative<ClickEvent>(e->event));
    }
  }
  // Checks the host's view first and the recognisers' own state after it, so a release that
  // happened inside but was not sent still fails.
  CHECK(!padSeen.buttonDown && !padSeen.phaseOpen && !touchSeen.buttonDown);
  CHECK(pad.mode() == PadGestures::Mode::idle && pad.touchCount() == 0 && !pad.isDragging());
  CHECK(touch.state() == DirectTouch::State::idle && touch.touchCount() == 0);
  CHECK(!touch.isDragging() && !touch.isPending());

  // Momentum runs out once the clock moves on far enough.
  double t = latest;
  for (int i = 0; pad.momentum() && i < 1000; ++i) {
    // Far from zero a step of 0.05 is lost in rounding: near 1e18 neighbouring doubles are 128
    // apart. The relative step is about 909495 there, so time does move. Below about 5.5e10 the
    // fixed step is the larger, and 1000 turns cover at least 50 s.
    const double next = t + std::max(0.05, std::fabs(t) * 0x1p-40);
    if (!std::isfinite(next)) {
      pad.stopMomentum();  // a clock at the end of the doubles cannot move on
      break;
    }
    t = next;
    padSeen.watch(pad.tick(t), pad);
  }
  CHECK(!pad.momentum());
  // With no touch and no momentum left, the pad must not go on asking for ticks.
  CHECK(!pad.wantsTicks());
  return 0;
}
