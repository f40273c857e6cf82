/*
 * Checks the picture from three sides: a scanner reads the same link back, each pixel matches the
 * module from qrCode, and sizes follow the QR standard up to its limit. The picture has no margin
 * of its own, so decode adds one before scanning.
 */
#include "host/platform/QrImage.hpp"

#include <gtest/gtest.h>

#include "host/platform/QrCode.hpp"
#include "kit/security/PairingCode.hpp"
#include "testing/QrScan.hpp"

namespace qx {
namespace {

// What a scanner reads from the picture scaled by 4 with a 4-module white margin.
std::optional<std::string> decode(const QImage& image) {
  const int scale = 4;
  const int margin = 4 * scale;
  // The smallest code, 21 modules wide, gives 21 * 4 + 2 * 16 = 116.
  const int side = image.width() * scale + 2 * margin;
  std::vector<unsigned char> gray(static_cast<std::size_t>(side * side), 255);
  for (int y = 0; y < image.height() * scale; ++y) {
    for (int x = 0; x < image.width() * scale; ++x) {
      // Dividing by the scale repeats each module over a 4x4 block: module 0 fills gray pixels 16
      // to 19 in both directions.
      gray[static_cast<std::size_t>((y + margin) * side + x + margin)] =
          static_cast<unsigned char>(qGray(image.pixel(x / scale, y / scale)));
    }
  }
  return testing::scanQr(gray, side, side);
}

TEST(QrImage, LinksDecodeBackByteForByte) {
  const PairingCode withHost = PairingCode::make("00112233445566778899aabbccddeeff", "192.0.2.10:49152");
  const PairingCode without = PairingCode::make("0123456789abcdef");
  for (const auto& link : {withHost.url(), without.url()}) {
    const auto image = qrImage(link);
    ASSERT_TRUE(image);
    const auto matrix = qrCode(link);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(image->width(), matrix->width);
    EXPECT_EQ(image->height(), matrix->width);
    EXPECT_TRUE(decode(*image) == link);  // not printed: the link holds a secret
  }
}

TEST(QrImage, TwoColoursOnePixelPerModule) {
  const auto image = qrImage("qxremote://pair?v=1&mac=00&s=0000000000000000");
  ASSERT_TRUE(image);
  const auto matrix = qrCode("qxremote://pair?v=1&mac=00&s=0000000000000000");
  for (int y = 0; y < image->height(); ++y) {
    for (int x = 0; x < image->width(); ++x) {
      EXPECT_EQ(image->pixel(x, y), matrix->at(x, y) ? qRgb(19, 40, 107) : qRgb(255, 255, 255));
    }
  }
  // The finder pattern's corner is dark.
  EXPECT_EQ(image->pixel(0, 0), qRgb(19, 40, 107));
}

TEST(QrCode, NoCodeWhenTooLongAndSquareSizesOtherwise) {
  // Version 40 at level M holds 2331 bytes in 8-bit mode, so 3000 give no code, while the 2331
  // below still fit, at 177 modules a side.
  EXPECT_FALSE(qrImage(std::string(3000, 'a')));
  EXPECT_FALSE(qrCode(""));
  for (std::size_t n : {1U, 100U, 1000U, 2331U}) {
    const auto m = qrCode(std::string(n, 'z'));
    ASSERT_TRUE(m) << n;
    EXPECT_EQ((m->width - 21) % 4, 0);
    EXPECT_LE(m->width, 177);
  }
}

}  // namespace
}  // namespace qx
