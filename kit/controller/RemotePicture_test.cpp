#include "kit/controller/RemotePicture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qx {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string text(const Rect& r) {
  std::ostringstream o;
  o << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
  return o.str();
}

bool sameRect(const Rect& a, const Rect& b) {
  auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  return same(a.origin.x, b.origin.x) && same(a.origin.y, b.origin.y) && same(a.size.width, b.size.width) &&
         same(a.size.height, b.size.height);
}

TEST(RemotePictureTest, FittedCentresTheLargestRectangleOfThePicturesShape) {
  struct Row {
    const char* name;
    Size picture;
    Rect view;
    Rect expected;
  };
  const Rect view{{100, 0}, {1000, 1000}};
  const Row rows[] = {
      {"wide picture", {2000, 1000}, {{0, 0}, {1000, 1000}}, {{0, 250}, {1000, 500}}},
      {"tall picture", {1000, 2000}, view, {{350, 0}, {500, 1000}}},
      {"negative-width view reads from its right edge", {2000, 1000}, {{1000, 0}, {-1000, 1000}},
       {{0, 250}, {1000, 500}}},
      {"zero-size view gives a zero-size rectangle at its middle", {1920, 1080}, {{10, 20}, {0, 0}},
       {{10, 20}, {0, 0}}},
      {"zero width", {0, 1080}, view, view},
      {"negative height", {1920, -1}, view, view},
      // Sizes that are not finite would give a NaN rectangle.
      {"infinite width", {inf, 1080}, view, view},
      {"infinite height", {1920, inf}, view, view},
      {"NaN width", {nan, 1080}, view, view},
      {"NaN height", {1920, nan}, view, view},
      {"a picture too small to scale", {1e-320, 1e-320}, view, view},
  };
  for (const Row& r : rows) {
    const Rect got = RemotePicture::fitted(r.picture, r.view);
    EXPECT_TRUE(sameRect(got, r.expected)) << r.name << ": got " << text(got) << ", expected " << text(r.expected);
  }
}

TEST(RemotePictureTest, PointerCoordinatesSpanTheFirstToTheLastPixel) {
  struct Row {
    const char* name;
    Point position;
    Size picture;
    PointerCoordinates expected;
  };
  const Row rows[] = {
      {"first pixel", {0, 0}, {1920, 1080}, {0, 0}},
      {"middle rounds half away from zero", {959.5, 539.5}, {1920, 1080}, {32768, 32768}},
      {"last pixel", {1919, 1079}, {1920, 1080}, {65535, 65535}},
      {"past the end clamps", {5000, 1e9}, {1920, 1080}, {65535, 65535}},
      {"before the start clamps", {-3, -0.5}, {1920, 1080}, {0, 0}},
      {"one pixel high", {100, 0.7}, {1920, 1}, {3415, 0}},
      {"half a pixel wide", {0.2, 10}, {0.5, 21}, {0, 32768}},
      // Values the touch system or a bad frame may produce.
      {"NaN position", {nan, nan}, {1920, 1080}, {0, 0}},
      {"infinite position", {inf, -inf}, {1920, 1080}, {65535, 0}},
      {"NaN size", {100, 100}, {nan, nan}, {0, 0}},
      {"infinite size", {100, 100}, {inf, inf}, {0, 0}},
      {"negative size", {100, 100}, {-1920, -1080}, {0, 0}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RemotePicture::pointerCoordinates(r.position, r.picture), r.expected)
        << r.name << ": got (" << RemotePicture::pointerCoordinates(r.position, r.picture).x << ", "
        << RemotePicture::pointerCoordinates(r.position, r.picture).y << ")";
  }
}

TEST(RemotePictureTest, EveryFittedPictureKeepsItsShapeAndMapsCornerToCorner) {
  std::vector<Size> pictures = {{1, 10000}, {10000, 1}, {1920, 1080}, {1728, 1117}, {3440, 1440},
                                {1080, 1920}, {2, 2},    {1, 1},      {640, 480}};
  std::mt19937_64 rng(0x5eed);
  std::uniform_int_distribution<int> side(1, 10000);
  for (int i = 0; i < 40; ++i) pictures.push_back({double(side(rng)), double(side(rng))});
  std::uniform_real_distribution<double> origin(-3000, 3000);
  std::uniform_real_distribution<double> extent(1, 4000);

  for (const Size& picture : pictures) {
    for (int v = 0; v < 25; ++v) {
      Rect view{{origin(rng), origin(rng)}, {extent(rng), extent(rng)}};
      if (v % 5 == 0) view.size.width = -view.size.width;
      SCOPED_TRACE(testing::Message() << "picture " << picture.width << " x " << picture.height << " view " << text(view));
      const Rect fit = RemotePicture::fitted(picture, view);
      const double slack = 1e-9 * (std::fabs(view.minX()) + std::fabs(view.minY()) + view.width() + view.height());

      EXPECT_NEAR(fit.width() / fit.height(), picture.width / picture.height,
                  1e-9 * picture.width / picture.height);
      EXPECT_GE(fit.minX(), view.minX() - slack);
      EXPECT_GE(fit.minY(), view.minY() - slack);
      EXPECT_LE(fit.maxX(), view.maxX() + slack);
      EXPECT_LE(fit.maxY(), view.maxY() + slack);
      EXPECT_TRUE(std::fabs(fit.width() - view.width()) <= slack || std::fabs(fit.height() - view.height()) <= slack);
      EXPECT_NEAR(fit.midX(), view.midX(), slack);
      EXPECT_NEAR(fit.midY(), view.midY(), slack);

      // A view point to a picture position, as the controller converts touches.
      auto coordinates = [&](Point p) {
        const Point position{(p.x - fit.origin.x) / fit.size.width * picture.width,
                             (p.y - fit.origin.y) / fit.size.height * picture.height};
        return RemotePicture::pointerCoordinates(position, picture);
      };
      const std::uint16_t topX = picture.width > 1 ? 65535 : 0;
      const std::uint16_t topY = picture.height > 1 ? 65535 : 0;
      EXPECT_EQ(coordinates(fit.origin), (PointerCoordinates{0, 0}));
      EXPECT_EQ(coordinates({fit.origin.x + fit.size.width, fit.origin.y + fit.size.height}),
                (PointerCoordinates{topX, topY}));
    }

    EXPECT_EQ(RemotePicture::pointerCoordinates({0, 0}, picture), (PointerCoordinates{0, 0}));
    EXPECT_EQ(RemotePicture::pointerCoordinates({picture.width - 1, picture.height - 1}, picture),
              (PointerCoordinates{static_cast<std::uint16_t>(picture.width > 1 ? 65535 : 0),
                                  static_cast<std::uint16_t>(picture.height > 1 ? 65535 : 0)}));
    PointerCoordinates previous = RemotePicture::pointerCoordinates({-10, -10}, picture);
    EXPECT_EQ(previous, (PointerCoordinates{0, 0}));
    std::uniform_real_distribution<double> stride(0, picture.width / 50 + picture.height / 50 + 1);
    for (double p = -10; p < std::max(picture.width, picture.height) + 10; p += stride(rng)) {
      const PointerCoordinates c = RemotePicture::pointerCoordinates({p, p}, picture);
      EXPECT_GE(c.x, previous.x) << "at " << p;
      EXPECT_GE(c.y, previous.y) << "at " << p;
      previous = c;
    }
    EXPECT_EQ(RemotePicture::pointerCoordinates({picture.width + 10, picture.height + 10}, picture),
              (PointerCoordinates{static_cast<std::uint16_t>(picture.width > 1 ? 65535 : 0),
                                  static_cast<std::uint16_t>(picture.height > 1 ? 65535 : 0)}));
  }
}

}  // namespace
}  // namespace qx
