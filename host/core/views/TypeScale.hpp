#pragma once
// The type scale: one family at a few fixed sizes in two weights, and the text styles that the
// marks and controls share.
#include <cstdint>
#include <optional>
#include <span>

namespace qx {

enum class Weight : std::uint8_t { regular, semibold };

struct TextStyle {
  double size = 13;
  Weight weight = Weight::regular;
  double tracking = 0;   // points between letters
  bool tabular = false;  // digits in cells of equal width
  bool upper = false;    // drawn in upper case
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

class TypeScale {
 public:
  // The sizes of the scale, in points, ascending.
  static std::span<const double> sizes();
  // Whether size and weight is a row of the scale. CodeText's caller-chosen size is not.
  static bool inScale(double size, Weight weight);
  // A size in points as the toolkit's point size at a logical resolution (points are
  // device-independent pixels, the toolkit's points are 1/72 inch).
  static double toolkitPointSize(double points, double logicalDpi);

  static TextStyle style(double size, Weight weight) { return TextStyle{size, weight}; }
  static constexpr TextStyle eyebrow{11, Weight::semibold, 1.3, false, true};
  static constexpr TextStyle liveWord{11, Weight::semibold, 1.2, false, false};
  static constexpr TextStyle countdown{11, Weight::semibold, 1, true, true};
  static constexpr TextStyle routeLine{12, Weight::regular, 0, true, false};
  static constexpr TextStyle checkDetail{12, Weight::regular};
  static constexpr TextStyle linkButton{13, Weight::semibold};
  static constexpr TextStyle checkTitle{13.5, Weight::semibold};
  static constexpr TextStyle buttonLabel{14, Weight::semibold};
  static TextStyle codeText(double size) { return TextStyle{size, Weight::semibold, 1.5, true, false}; }
};

}  // namespace qx
