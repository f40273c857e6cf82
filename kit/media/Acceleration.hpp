#pragma once
// Trackpad pointer acceleration: a base gain for slow finger motion, rising along a smoothstep
// to a higher gain for fast motion.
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
  double gain(double speed) const;

  // The scaled movement for (dx, dy) points that took dt seconds. The time step is never taken
  // as shorter than 1/240 s (a NaN one counts as that). A result that would not be finite is
  // (0, 0), so a bad sample or setting never reaches the pointer.
  Motion apply(double dx, double dy, double dt) const;

  bool operator==(const Acceleration&) const = default;
};

}  // namespace qx
