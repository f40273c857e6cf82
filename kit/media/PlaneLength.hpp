#pragma once
// The length of a plane vector, as std::hypot gives it: the plain square root where the squares
// can neither overflow nor lose precision to underflow (there the two agree to within about an
// ulp, and exactly on whole-number lengths), hypot itself everywhere else, so nothing overflows.
// Pointer samples and touch events measure a length or two each; hypot alone costs more than
// the rest of such a step.
#include <cmath>

namespace qx {

inline double planeLength(double dx, double dy) {
  const double squares = dx * dx + dy * dy;
  if (squares > 1e-290 && squares < 1e290) return std::sqrt(squares);
  return std::hypot(dx, dy);
}

}  // namespace qx
