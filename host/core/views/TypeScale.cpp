/*
 * Holds the permitted sizes and weights and converts sizes to toolkit points.
 */
#include "host/core/views/TypeScale.hpp"

#include <array>

namespace qx {

namespace {

struct Row {
  double size;
  bool regular;
  bool semibold;
};

constexpr std::array<Row, 12> rows{{
    {11, false, true},
    {11.5, true, false},
    {12, true, true},
    {12.5, true, true},
    {13, true, true},
    {13.5, false, true},
    {14, false, true},
    {15, false, true},
    {16, false, true},
    {17, false, true},
    {19, false, true},
    {21, false, true},
}};

// Repeats the sizes in rows, in the same order; change both together.
constexpr std::array<double, 12> sizeList{11, 11.5, 12, 12.5, 13, 13.5, 14, 15, 16, 17, 19, 21};

}  // namespace

std::span<const double> TypeScale::sizes() { return sizeList; }

bool TypeScale::inScale(double size, Weight weight) {
  // Exact comparison works because whole and half sizes are exact in binary.
  for (const auto& row : rows)
    if (row.size == size) return weight == Weight::regular ? row.regular : row.semibold;
  return false;
}

double TypeScale::toolkitPointSize(double points, double logicalDpi) {
  // Written as a negation so that NaN is caught too. Otherwise 13 points at 96 dpi become 9.75.
  if (!(logicalDpi > 0)) return points;
  return points * 72.0 / logicalDpi;
}

}  // namespace qx
