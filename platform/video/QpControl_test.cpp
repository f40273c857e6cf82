#include "platform/video/QpControl.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {

// A stand-in encoder whose sizes follow another curve than the controller's model (a fifth of
// the size per 5 steps... plus a floor and some jitter), so the tests show feedback, not a
// model agreeing with itself.
struct Content {
  double busy = 1e7;  // bits at quantiser 0
  double floor = 2000;
  std::uint32_t seed = 7;
  std::size_t bytes(int qp, bool key) {
    seed = seed * 1664525u + 1013904223u;
    const double jitter = 0.85 + 0.3 * ((seed >> 8) & 0xFFFF) / 65535.0;
    const double bits = (key ? 8 : 1) * busy * std::exp2(-qp / 5.0) * jitter + floor;
    return static_cast<std::size_t>(bits / 8);
  }
};

struct Stretch {
  std::vector<int> qps;
  double bits = 0;
};

Stretch encode(QpControl& q, Content& content, int frames) {
  Stretch r;
  for (int i = 0; i < frames; ++i) {
    const int qp = q.next(false);
    const std::size_t b = content.bytes(qp, false);
    q.produced(b, false);
    r.qps.push_back(qp);
    r.bits += static_cast<double>(b) * 8;
  }
  return r;
}

void expectSmooth(const Stretch& r) {
  for (std::size_t i = 1; i < r.qps.size(); ++i) {
    EXPECT_LE(r.qps[i] - r.qps[i - 1], QpControl::jumpUp + 1) << i;
    EXPECT_GE(r.qps[i] - r.qps[i - 1], -QpControl::stepDown - 1) << i;
  }
}

TEST(QpControl, HoldsTheTargetAcrossRatesAndContent) {
  const struct {
    int bitrate;
    double busy;
  } cases[] = {{2'000'000, 1.28e7}, {12'000'000, 1.28e7}, {40'000'000, 1.28e7}, {12'000'000, 4e7}, {300'000, 1e6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitrate);
    QpControl q(c.bitrate, 60, 1920.0 * 1080);
    Content content{c.busy};
    q.produced(content.bytes(q.next(true), true), true);
    encode(q, content, 60);
    const Stretch r = encode(q, content, 300);
    EXPECT_NEAR(r.bits / 5.0 / c.bitrate, 1.0, 0.1);
    expectSmooth(r);
  }
}

TEST(QpControl, CutsAndRaisesTakeHoldWithinASecondInBoundedSteps) {
  QpControl q(12'000'000, 60, 1920.0 * 1080);
  Content content{1.28e7};
  encode(q, content, 120);
  for (const int rate : {7'200'000, 12'000'000, 7'200'000, 4'320'000, 7'200'000}) {
    SCOPED_TRACE(rate);
    const int before = q.next(false);
    q.produced(content.bytes(before, false), false);
    q.setTarget(rate);
    const Stretch r = encode(q, content, 60);
    EXPECT_NEAR(r.bits / rate, 1.0, 0.2);
    EXPECT_LE(r.qps.front() - before, QpControl::stepUp + 1);
    expectSmooth(r);
    EXPECT_EQ(q.target(), rate);
  }
}

TEST(QpControl, AfterAStillSecondTheNextChangeIsNoBurst) {
  QpControl q(12'000'000, 60, 1920.0 * 1080);
  Content busy{1.28e7};
  const Stretch settled = encode(q, busy, 120);
  Content still{0, 800};
  const Stretch quiet = encode(q, still, 60);
  EXPECT_GE(quiet.qps.back(), settled.qps.back() - 16);
  // Busy again: the first second stays near the target plus the quarter second banked.
  const Stretch again = encode(q, busy, 60);
  EXPECT_LE(again.bits, 12'000'000 * 1.35);
  EXPECT_GE(again.bits, 12'000'000 * 0.8);
  expectSmooth(again);
}

TEST(QpControl, ContentThatTheQuantiserMakesCheapIsFoundAgain) {
  // Sizes fall off a cliff above a quantiser (grain that coarse steps wipe out): the controller
  // must not stay at the coarse end with tiny pictures.
  QpControl q(2'000'000, 60, 1920.0 * 1080);
  std::vector<double> bits;
  for (int i = 0; i < 360; ++i) {
    const int qp = q.next(i == 0);
    const double b = (i == 0 ? 8 : 1) * (qp >= 48 ? 3000.0 : 2e6 * std::exp2(-(qp - 30) / 3.0));
    q.produced(static_cast<std::size_t>(b / 8), i == 0);
    if (i >= 60) bits.push_back(b);
  }
  double total = 0;
  for (double b : bits) total += b;
  EXPECT_GE(total / 5.0 / 2'000'000, 0.5);
}

TEST(QpControl, AKeyFrameIsPaidBackByThePicturesAfterIt) {
  QpControl q(12'000'000, 60, 1920.0 * 1080);
  Content content{1.28e7};
  encode(q, content, 120);
  const int key = q.next(true);
  const std::size_t keyBytes = content.bytes(key, true);
  q.produced(keyBytes, true);
  const Stretch after = encode(q, content, 119);
  // Two seconds with the key frame in them come to the target for two seconds.
  EXPECT_NEAR((after.bits + static_cast<double>(keyBytes) * 8) / 2.0 / 12'000'000, 1.0, 0.15);
  expectSmooth(after);
  // The second key frame, its cost known, is held to about a quarter second's worth.
  const int second = q.next(true);
  EXPECT_LE(static_cast<double>(content.bytes(second, true)) * 8, 12'000'000 / 4.0 * 2);
}

}  // namespace
}  // namespace qx
