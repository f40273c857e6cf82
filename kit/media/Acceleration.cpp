#include "kit/media/Acceleration.hpp"

#include <algorithm>
#include <cmath>

namespace qx {

namespace {
constexpr double machineEpsilon = 2.220446049250313e-16;
constexpr double twoToThe52 = 4503599627370496.0;
constexpr double shortestStep = 1.0 / 240.0;
}  // namespace

double Acceleration::gain(double speed) const {
  const double span = highSpeed - lowSpeed;
  // A span too small to divide by (or negative) makes the step a jump just above lowSpeed.
  const double t = span <= machineEpsilon ? (speed - lowSpeed) * twoToThe52 : (speed - lowSpeed) / span;
  const double s = t > 0 ? std::min(t, 1.0) : 0.0;  // NaN lands on 0
  return sensitivity * (1 + acceleration * s * s * (3 - 2 * s));
}

Acceleration::Motion Acceleration::apply(double dx, double dy, double dt) const {
  const double step = dt >= shortestStep ? dt : shortestStep;  // NaN lands on the floor
  const double speed = std::hypot(dx, dy) / (step * 1000);
  const double g = gain(speed);
  const Motion out{dx * g, dy * g};
  if (!std::isfinite(out.dx) || !std::isfinite(out.dy)) return {};
  return out;
}

}  // namespace qx
