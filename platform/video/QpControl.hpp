#pragma once
// The encoder's own rate control: each picture's quantiser is chosen from the target rate and
// the sizes of the last pictures, so a new rate takes hold within a few pictures and never
// needs a new stream (x265 without look-ahead barely moves its own rate control). Steps are
// bounded so quality changes smoothly. Pure arithmetic: no clock, no encoder.
#include <cstddef>
#include <optional>

namespace qx {

class QpControl {
 public:
  static constexpr double minQp = 10;
  static constexpr double maxQp = 51;
  // Per picture at most this much finer, or coarser (more after a picture far over budget).
  static constexpr double stepDown = 1;
  static constexpr double stepUp = 2;
  static constexpr double jumpUp = 4;

  // pixels: luma samples of a picture, for the first guess before any picture was made.
  QpControl(int bitsPerSecond, int fps, double pixels);

  void setTarget(int bitsPerSecond);
  int target() const { return target_; }

  // The quantiser for the next picture (a key frame or not).
  int next(bool keyframe);
  // What the picture next() was asked for came to.
  void produced(std::size_t bytes, bool keyframe);

 private:
  double perPicture() const;
  double qpFor(double complexity, double bits) const;

  int target_;
  int fps_;
  double qp_;                    // the predicted pictures' quantiser
  int used_ = 0;                 // the one next() gave last
  std::optional<double> pComplexity_;  // bits × 2^(qp / 6): bits at quantiser 0, as modelled
  std::optional<double> iComplexity_;
  double debt_ = 0;              // bits made beyond the budget so far
  bool over_ = false;            // the last predicted picture was far over its budget
  bool quiet_ = false;           // it used under a quarter of it
};

}  // namespace qx
