#pragma once
// Trackpad pointer acceleration: a base gain for slow finger motion, rising along a smoothstep
// to a higher gain for fast motion. Inline: it runs for every pointer sample of the trackpad.
#include <algorithm>
#include <cmath>

#include "kit/media/PlaneLength.hpp"

namespace qx {

struct Acceleration {
  // The default is the identity: gain 1 at every speed.
  double sensitivity = 1;   // base gain
  double acceleration = 0;  // extra gain reached at highSpeed, as a fraction of the base gain
  double lowSpeed = 0;      // points per millisecond up to which only the base gain applies
  double highSpeed = 0;     // points per millisecond from which the full extra gain applies

  struct Motion {
    double dx = 0;
    double dy = 0;
    bool operator==(const Motion&) const = default;
  };

  // The multiplier at a speed in points per millisecond; a NaN speed gets the base gain.
  double gain(double speed) const { return gainAt((speed - lowSpeed) * stepScale()); }

  // The scaled movement for (dx, dy) points that took dt seconds. The time step is never taken
  // as shorter than 1/240 s (a NaN one counts as that). A result that would not be finite is
  // (0, 0), so a bad sample or setting never reaches the pointer.
  Motion apply(double dx, double dy, double dt) const {
    const double step = dt >= shortestStep ? dt : shortestStep;
    // Reciprocals first, so that neither division waits for the length; the same as dividing,
    // to within rounding.
    const double perMillisecond = 1 / (step * 1000);
    const double scale = stepScale();
    const double g = gainAt((planeLength(dx, dy) * perMillisecond - lowSpeed) * scale);
    const Motion out{dx * g, dy * g};
    if (!std::isfinite(out.dx) || !std::isfinite(out.dy)) return {};
    return out;
  }

  bool operator==(const Acceleration&) const = default;

 private:
  // t per unit of speed above lowSpeed. A span too small to divide by (or negative) makes the
  // step a jump just above lowSpeed.
  double stepScale() const {
    const double span = highSpeed - lowSpeed;
    return span <= machineEpsilon ? twoToThe52 : 1 / span;
  }

  double gainAt(double t) const {
    if (!(t > 0)) return sensitivity;  // NaN lands here too; the extra gain plays no part
    const double s = std::min(t, 1.0);
    return sensitivity * (1 + acceleration * s * s * (3 - 2 * s));
  }

  static constexpr double machineEpsilon = 2.220446049250313e-16;
  static constexpr double twoToThe52 = 4503599627370496.0;
  static constexpr double shortestStep = 1.0 / 240.0;
};

}  // namespace qx
