#pragma once
// Distances between touch points.
#include "kit/media/PlaneLength.hpp"
#include "kit/protocol/Geometry.hpp"

namespace qx::touch {

inline double length(double dx, double dy) { return planeLength(dx, dy); }
inline double distance(Point a, Point b) { return planeLength(b.x - a.x, b.y - a.y); }

}  // namespace qx::touch
