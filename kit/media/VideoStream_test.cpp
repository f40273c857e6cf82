// Whole-stream checks: our encoder's output read by the FFmpeg tools, and pictures carried
// through converter, encoder, payload and decoder back to BGRA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "kit/media/PixelConverter.hpp"
#include "kit/media/SyntheticPicture.hpp"
#include "kit/media/VideoDecoder.hpp"
#include "kit/media/VideoEncoder.hpp"
#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/media/VideoStreams.hpp"

namespace qx {
namespace {

// Has independent tools confirm what the encoder wrote: geometry, profile, colour tags, frame
// count and key frame positions, and then that the file decodes without a message.
TEST(VideoStream, DumpedStreamReadsBackInTheFfmpegTools) {
  QX_REQUIRE_OR_SKIP(testing::findExecutable("ffprobe") && testing::findExecutable("ffmpeg"),
                     "ffprobe and ffmpeg are not installed");
  struct Case {
    int width, height;
    bool chroma444;
    int probedHeight;  // odd heights come back one row taller
    const char* profile;
    const char* pixFmt;
  } cases[] = {
      {1728, 1117, false, 1118, "Main", "yuv420p"},
      {320, 240, true, 240, "Rext", "yuv444p"},
  };
  for (const Case& c : cases) {
    const auto stream = testing::encodeSynthetic(c.width, c.height, 30, c.chroma444, 8'000'000, {10});
    const auto bytes = testing::annexB(stream.frames);
    ASSERT_TRUE(bytes.has_value());
    const std::string path = testing::writeTempFile("dump.hevc", *bytes);
    std::string why;
    const auto probed = testing::probe(path, &why);
    ASSERT_TRUE(probed.has_value()) << why;
    EXPECT_EQ(probed->codec, "hevc");
    EXPECT_EQ(probed->width, c.width);
    EXPECT_EQ(probed->height, c.probedHeight);
    EXPECT_EQ(probed->profile, c.profile);
    EXPECT_EQ(probed->pixFmt, c.pixFmt);
    EXPECT_EQ(probed->colorSpace, "bt709");
    // "tv" is FFmpeg's name for limited range, where 8-bit luma runs from 16 to 235.
    EXPECT_EQ(probed->colorRange, "tv");
    EXPECT_EQ(probed->frameCount, 30);
    // Frame 0 is a key frame by being first and 10 comes from the {10} given above. A further
    // entry would mean one that nobody requested.
    EXPECT_EQ(probed->keyFrames, (std::vector<int>{0, 10}));
    EXPECT_EQ(testing::decodeErrors(path), "");
    std::remove(path.c_str());
  }
}

// Index i in both lists belongs to source picture i.
struct RoundTrip {
  std::vector<double> psnr;     // whole picture
  std::vector<double> textPsnr;  // the still document with its coloured marks
};

// Takes each picture through the whole chain before painting the next, then compares by position:
// decoded picture i is measured against source i, so a dropped or reordered picture would spoil
// the numbers.
RoundTrip roundTrip(int w, int h, bool chroma444, int frames) {
  PixelConverter converter;
  auto encoder = VideoEncoder::make(w, h, 30, 6'000'000, true, chroma444);
  EXPECT_TRUE(encoder.has_value());
  std::vector<PixelBuffer> sources;
  std::vector<PixelBuffer> decoded;
  // Declared after the vector its callback fills, so it is destroyed first.
  VideoDecoder decoder([&](PixelBuffer p, std::uint64_t) { decoded.push_back(p); });
  for (int i = 0; i < frames; ++i) {
    PixelBuffer source = PixelBuffer::allocate(PixelFormat::bgra, w, h);
    paintSyntheticDesktop(source, static_cast<std::uint64_t>(i));
    sources.push_back(source);
    auto converted = converter.convert(source, chroma444, 1.0);
    EXPECT_TRUE(converted.has_value());
    auto frame = testing::encodeAndWait(**encoder, *converted, static_cast<std::uint64_t>(i), false).frame;
    if (!frame) {
      ADD_FAILURE() << "frame " << i << " did not encode";
      // The source is already stored at this point, so the size check below fails as well.
      break;
    }
    EXPECT_TRUE(decoder.decode(frame->data, frame->captureNs));
  }
  RoundTrip out;
  // Checked straight after the last decode, so the decoder must have handed over its pictures by
  // then.
  EXPECT_EQ(decoded.size(), sources.size());
  for (std::size_t i = 0; i < decoded.size() && i < sources.size(); ++i) {
    out.psnr.push_back(testing::psnr(sources[i], decoded[i]));
    // For 640x360 the region arguments come to 40, 30, 280 and 300.
    out.textPsnr.push_back(testing::psnr(sources[i], decoded[i], w / 16, h / 12, w / 2 - w / 16, h - h / 6));
  }
  return out;
}

// An empty list gives 0, here and in mean, so a run that decoded nothing misses the PSNR floors
// below and min_element's end is not dereferenced.
double minimum(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

TEST(VideoStream, RoundTripKeepsThePictureAndSharpTextNeeds444) {
  // Both runs use the same 20 pictures and bitrate, so chroma sampling is the only difference.
  const RoundTrip yuv420 = roundTrip(640, 360, false, 20);
  const RoundTrip yuv444 = roundTrip(640, 360, true, 20);
  std::printf("PSNR 4:2:0 min %.2f dB, text mean %.2f dB; 4:4:4 min %.2f dB, text mean %.2f dB\n",
              minimum(yuv420.psnr), mean(yuv420.textPsnr), minimum(yuv444.psnr), mean(yuv444.textPsnr));
  // Measured here at 6 Mbit/s: 4:2:0 at least 31.7 dB, 4:4:4 at least 41.4 dB; on the marks
  // 28.2 dB against 45.4 dB. The floors sit a few dB below (never under 30 dB).
  EXPECT_GT(minimum(yuv420.psnr), 30.0);
  EXPECT_GT(minimum(yuv444.psnr), 38.0);
  // The measured gap is 45.4 - 28.2 = 17.2 dB, so 10 leaves about 7 dB of room.
  EXPECT_GT(mean(yuv444.textPsnr), mean(yuv420.textPsnr) + 10.0);
}

}  // namespace
}  // namespace qx
