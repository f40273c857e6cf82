#include "platform/video/QpControl.hpp"

#include <algorithm>
#include <cmath>

namespace qx {
namespace {

// Bits per picture roughly halve with every 6 steps of quantiser.
double complexityOf(double bits, double qp) { return bits * std::exp2(qp / 6.0); }

}  // namespace

QpControl::QpControl(int bitsPerSecond, int fps, double pixels)
    : target_(std::max(1, bitsPerSecond)), fps_(std::max(1, fps)) {
  // A first guess from bits per pixel, about right for desktop content; the first pictures
  // correct it.
  const double bitsPerPixel = perPicture() / std::max(1.0, pixels);
  qp_ = std::clamp(30.0 - 6.0 * std::log2(bitsPerPixel / 0.1), minQp, maxQp);
}

double QpControl::perPicture() const { return static_cast<double>(target_) / fps_; }

void QpControl::setTarget(int bitsPerSecond) { target_ = std::max(1, bitsPerSecond); }

double QpControl::qpFor(double complexity, double bits) const {
  return 6.0 * std::log2(std::max(complexity, 1.0) / std::max(bits, 1.0));
}

int QpControl::next(bool keyframe) {
  const double budget = std::clamp(perPicture() - debt_ / fps_, 0.3 * perPicture(), 2.0 * perPicture());
  if (keyframe) {
    // A key frame may take a quarter second's worth; its excess is paid back by the pictures
    // after it. Without a key frame seen yet, start from the predicted pictures' quantiser.
    double qp = qp_;
    if (iComplexity_) qp = std::clamp(qpFor(*iComplexity_, perPicture() * fps_ / 4.0), qp_ - 4, qp_ + 6);
    used_ = static_cast<int>(std::lround(std::clamp(qp, minQp, maxQp)));
    return used_;
  }
  if (pComplexity_) {
    const double wanted = qpFor(*pComplexity_, budget);
    qp_ = std::clamp(wanted, qp_ - (quiet_ ? stepDown / 4 : stepDown), qp_ + (over_ ? jumpUp : stepUp));
  }
  qp_ = std::clamp(qp_, minQp, maxQp);
  used_ = static_cast<int>(std::lround(qp_));
  return used_;
}

void QpControl::produced(std::size_t bytes, bool keyframe) {
  const double bits = static_cast<double>(bytes) * 8.0;
  const double budget = perPicture();
  const double c = complexityOf(bits, used_);
  if (keyframe) {
    iComplexity_ = iComplexity_ ? 0.5 * *iComplexity_ + 0.5 * c : c;
  } else {
    // A picture that used under a quarter of its budget may be a mostly unchanged screen: its
    // size counts less and the quantiser only creeps down, so that a screen that sat still
    // does not meet its next change with a quantiser that makes it a burst. (It may also be
    // content that this quantiser makes cheap: creeping down still finds the right one.)
    quiet_ = bits < 0.25 * budget;
    const double weight = quiet_ ? 0.3 : 0.6;
    pComplexity_ = pComplexity_ ? (1 - weight) * *pComplexity_ + weight * c : c;
    // Far over budget (a new window, a scroll): the next step may be a larger one.
    over_ = bits > 3 * budget;
  }
  // Unused rate is banked for a quarter second at most, so a still screen cannot save up a burst.
  debt_ = std::max(debt_ + bits - budget, -budget * fps_ / 4.0);
}

}  // namespace qx
