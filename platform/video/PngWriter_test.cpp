/*
 * Checks PngWriter from the outside: the ffmpeg program decodes the written file and the result is
 * compared byte by byte with the source picture. A second test covers refused input, an unwritable
 * path and the state of the folder afterwards. The first test is skipped where ffmpeg is missing;
 * the second does not need it.
 */
#include "platform/video/PngWriter.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;

// An opaque picture with gradients and noise, so that every channel and position matters.
PixelBuffer picture(int width, int height, unsigned seed) {
  PixelBuffer p = PixelBuffer::allocate(PixelFormat::bgra, width, height);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = p.plane(0) + static_cast<std::ptrdiff_t>(y) * p.stride(0);
    for (int x = 0; x < width; ++x) {
      // Integer ramps that stay below 255: at width 37 the last column gives 36 * 255 / 37 = 248,
      // and at width 1 the value is 0.
      row[4 * x + 0] = static_cast<std::uint8_t>(x * 255 / width);
      row[4 * x + 1] = static_cast<std::uint8_t>(y * 255 / height);
      row[4 * x + 2] = static_cast<std::uint8_t>(random());
      // The PNG stores no alpha and ffmpeg fills in 255 when it decodes to BGRA, so another value
      // here would count as a difference.
      row[4 * x + 3] = 255;
    }
  }
  return p;
}

TEST(PngWriter, WhatItWritesReadsBackAsTheSource) {
  const auto ffmpeg = testing::findExecutable("ffmpeg");
  QX_REQUIRE_OR_SKIP(ffmpeg.has_value(), "ffmpeg is not installed");
  testing::ScratchDir folder;
  PngWriter writer;
  // One writer over pictures of changing size, odd ones with padded rows among them.
  const std::pair<int, int> sizes[] = {{37, 23}, {640, 360}, {37, 23}, {1, 1}};
  // A new seed for each picture makes the two 37x23 pictures differ, so leftovers of an earlier
  // one would show.
  unsigned seed = 1;
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const PixelBuffer source = picture(width, height, seed++);
    const auto path = folder.path() / "frame.png";
    const auto written = writer.write(source, path);
    ASSERT_TRUE(written) << written.error();
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".partial"));

    testing::ProcessOptions run;
    run.argv = {*ffmpeg, "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "bgra", "-"};
    const auto result = testing::runProcess(run, 30s);
    ASSERT_TRUE(result.ok()) << result.describe();
    // Raw video has no row padding: 37x23 must give 37 * 23 * 4 = 3404 bytes. Asserted first
    // because the loop below indexes by that size.
    ASSERT_EQ(result.out.size(), static_cast<std::size_t>(width) * height * 4);
    std::size_t differing = 0;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const unsigned char*>(result.out.data()) + static_cast<std::size_t>(y) * width * 4;
      const std::uint8_t* expected = source.plane(0) + static_cast<std::ptrdiff_t>(y) * source.stride(0);
      for (int i = 0; i < width * 4; ++i) differing += row[i] != expected[i];
    }
    EXPECT_EQ(differing, 0u);
  }
}

TEST(PngWriter, RefusesWhatItCannotWrite) {
  testing::ScratchDir folder;
  PngWriter writer;
  EXPECT_FALSE(writer.encode(PixelBuffer{}));
  // Refused by the format check, before an encoder is opened.
  EXPECT_FALSE(writer.encode(PixelBuffer::allocate(PixelFormat::i420, 16, 16)));
  const auto missing = folder.path() / "no-such-folder" / "frame.png";
  const auto written = writer.write(picture(16, 16, 3), missing);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("no-such-folder"), std::string::npos);
  // The writer still serves after a failure.
  EXPECT_TRUE(writer.write(picture(16, 16, 3), folder.path() / "frame.png"));
  // Only frame.png may remain: the failed write created nothing here and the good one renamed its
  // temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator{}), 1);
}

}  // namespace
}  // namespace qx
