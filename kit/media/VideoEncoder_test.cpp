/*
 * Feeds synthetic desktop pictures to VideoEncoder and checks the HEVC payloads that come back:
 * key frame placement, parameter sets, capture stamps, refusals and frame size. encodeNow turns
 * the callback-based encode into a blocking call, and FramePayload::unpack then splits the result
 * into parameter sets and a body of NAL units. Only the teardown test calls encode directly,
 * because it needs jobs still queued when the encoder is destroyed.
 */
#include "kit/media/VideoEncoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>

#include "kit/media/FramePayload.hpp"
#include "kit/media/HevcFormat.hpp"
#include "kit/media/PixelConverter.hpp"
#include "kit/media/SyntheticPicture.hpp"
#include "testing/media/VideoStreams.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;

// A failure is recorded and null returned, so callers need ASSERT_TRUE before they use the
// pointer.
std::unique_ptr<VideoEncoder> makeEncoder(int w, int h, int bitrate = 2'000'000, bool chroma444 = false, int fps = 30) {
  auto e = VideoEncoder::make(w, h, fps, bitrate, true, chroma444);
  EXPECT_TRUE(e.has_value());
  return e ? std::move(*e) : nullptr;
}

PixelBuffer picture(int w, int h, std::uint64_t frame) {
  PixelBuffer b = PixelBuffer::allocate(PixelFormat::bgra, w, h);
  paintSyntheticDesktop(b, frame);
  return b;
}

// Empty when the encoder refused the picture. A refusal still has to complete: a callback that
// does not come within the wait fails the test here, whatever the caller expects.
std::optional<VideoEncoder::Frame> encodeNow(VideoEncoder& e, PixelBuffer b, std::uint64_t ns, bool key = false) {
  testing::EncodeResult r = testing::encodeAndWait(e, std::move(b), ns, key);
  EXPECT_TRUE(r.completed) << "no completion within the wait";
  return std::move(r.frame);
}

// Walks the body as NAL units with a four-byte length in front of each. A payload that does not
// unpack gives an empty list.
std::vector<std::uint8_t> bodyNalTypes(const Bytes& payload) {
  auto u = FramePayload::unpack(payload);
  std::vector<std::uint8_t> types;
  if (!u) {
    return types;
  }
  const Bytes& b = u->body;
  // The bound leaves room for the length and the first header byte, which are both read below.
  for (std::size_t pos = 0; pos + 4 < b.size();) {
    // Big-endian: the bytes 00 00 01 02 give 258.
    const std::size_t n = (std::size_t{b[pos]} << 24) | (std::size_t{b[pos + 1]} << 16) | (std::size_t{b[pos + 2]} << 8) | b[pos + 3];
    // In HEVC the type is the six bits under the top bit of the first header byte: 0x26 gives 19,
    // an IDR picture.
    types.push_back(static_cast<std::uint8_t>((b[pos + 4] >> 1) & 0x3F));
    // The length does not count its own four bytes.
    pos += 4 + n;
  }
  return types;
}

TEST(VideoEncoder, KeyFramesCarrySetsAndPFramesNone) {
  for (bool chroma444 : {false, true}) {
    auto e = makeEncoder(128, 96, 1'000'000, chroma444);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->chroma444(), chroma444);
    PixelConverter converter;
    for (std::uint64_t i = 0; i < 6; ++i) {
      PixelBuffer b = picture(128, 96, i);
      if (chroma444) {
        b = *converter.convert(b, true, 1.0);  // the encoder takes i444 as well as bgra
      }
      // Of the six pictures, 0 is a key frame by being first and 4 by request; 1, 2, 3 and 5 must
      // be P frames.
      const bool force = i == 4;
      auto f = encodeNow(*e, b, 1000 + i * 33'000'000, force);
      ASSERT_TRUE(f.has_value()) << i;
      EXPECT_EQ(f->captureNs, 1000 + i * 33'000'000);
      EXPECT_GE(f->encodeMs, 0.0);
      auto u = FramePayload::unpack(f->data);
      ASSERT_TRUE(u.has_value());
      const bool key = i == 0 || force;
      EXPECT_EQ(f->keyframe, key) << i;
      // A P frame of a 4:4:4 stream reports false too: the flag is set only together with a key
      // frame.
      EXPECT_EQ(f->chroma444, key && chroma444) << i;
      const auto types = bodyNalTypes(f->data);
      for (std::uint8_t t : types) {
        // Types 32 to 34 are VPS, SPS and PPS, which belong in parameterSets, and 35 is the access
        // unit delimiter.
        EXPECT_TRUE(t < 32 || t > 35) << "set or AUD in the body: " << int(t);
      }
      if (key) {
        ASSERT_EQ(u->parameterSets.size(), 3u);
        EXPECT_EQ(HevcFormat::nalType(u->parameterSets[0]), 32);
        EXPECT_EQ(HevcFormat::nalType(u->parameterSets[1]), 33);
        EXPECT_EQ(HevcFormat::nalType(u->parameterSets[2]), 34);
        // IDR pictures, W_RADL or N_LP.
        EXPECT_TRUE(std::find_if(types.begin(), types.end(), [](int t) { return t == 19 || t == 20; }) != types.end());
      } else {
        EXPECT_TRUE(u->parameterSets.empty());
        EXPECT_EQ(f->data[0], 0);
      }
    }
  }
}

// 4:2:0 chroma covers two rows at a time, so 1117 rows cannot be coded as they are. The encoder
// goes on reporting the requested size while the SPS carries the padded one.
TEST(VideoEncoder, OddSizeKeepsItsDimensions) {
  auto e = makeEncoder(1728, 1117, 12'000'000, false, 60);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->width(), 1728);
  EXPECT_EQ(e->height(), 1117);
  auto f = encodeNow(*e, picture(1728, 1117, 0), 1);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->keyframe);
  auto u = FramePayload::unpack(f->data);
  ASSERT_TRUE(u && u->parameterSets.size() == 3);
  auto sps = HevcFormat::readSps(u->parameterSets[1]);
  ASSERT_TRUE(sps.has_value());
  EXPECT_EQ(sps->width, 1728u);
  EXPECT_GE(sps->height, 1118u);  // padded by one repeated row (and to whole coding blocks)
  EXPECT_EQ(e->width(), 1728);
  EXPECT_EQ(e->height(), 1117);
}

TEST(VideoEncoder, RefusesBuffersOfAnotherSize) {
  auto e = makeEncoder(128, 96);
  ASSERT_TRUE(e);
  struct Case {
    const char* name;
    PixelBuffer buffer;
  } cases[] = {
      {"empty", PixelBuffer()},
      {"wider", picture(130, 96, 0)},
      {"shorter", picture(128, 94, 0)},
      {"4:2:0 of another size", PixelBuffer::allocate(PixelFormat::i420, 64, 96)},
  };
  for (Case& c : cases) {
    // A copy is passed, and the job must complete without a frame.
    EXPECT_FALSE(encodeNow(*e, c.buffer, 5).has_value()) << c.name;
  }
  // The encoder still works after refusals, and the first real frame is its key frame.
  auto f = encodeNow(*e, picture(128, 96, 0), 6);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->keyframe);
}

TEST(VideoEncoder, BadConstruction) {
  // One side is bad in each pair: zero, or too large.
  for (auto [w, h] : {std::pair{0, 100}, std::pair{100, 0}, std::pair{16385, 64}, std::pair{64, 20000}}) {
    auto e = VideoEncoder::make(w, h, 60, 1'000'000, true, false);
    ASSERT_FALSE(e.has_value()) << w << "x" << h;
    EXPECT_EQ(e.error().kind, VideoError::Kind::encoder);
    EXPECT_NE(e.error().status, 0);
  }
}

TEST(VideoEncoder, RepeatedAndFallingCaptureTimesStillEncode) {
  auto e = makeEncoder(128, 96);
  ASSERT_TRUE(e);
  // Equal, falling, zero and largest possible stamps. Nothing greater than the fifth exists, so
  // the 7 after it must encode without a rising stamp, and each frame must still return the exact
  // value it was given.
  const std::uint64_t times[] = {5'000'000, 5'000'000, 4'000'000, 0, ~std::uint64_t{0}, 7};
  std::uint64_t frame = 0;
  for (std::uint64_t t : times) {
    auto f = encodeNow(*e, picture(128, 96, frame++), t);
    ASSERT_TRUE(f.has_value()) << t;
    EXPECT_EQ(f->captureNs, t);
  }
}

TEST(VideoEncoder, DestroyingCompletesQueuedJobsOnce) {
  std::mutex m;
  // These locals stand outside the block because the callbacks write to them by reference until
  // the encoder is gone.
  std::vector<int> calls(24, 0);
  int withFrame = 0;
  {
    auto e = makeEncoder(640, 360);
    ASSERT_TRUE(e);
    const PixelBuffer b = picture(640, 360, 0);
    for (int i = 0; i < 24; ++i) {
      e->encode(b, static_cast<std::uint64_t>(i), false, [&, i](std::optional<VideoEncoder::Frame> f) {
        std::lock_guard lock(m);
        ++calls[static_cast<std::size_t>(i)];
        withFrame += f ? 1 : 0;
      });
    }
  }
  // Read without the lock: the encoder's destructor has ended, and by then each callback must have
  // run.
  for (int c : calls) {
    EXPECT_EQ(c, 1);
  }
  // At least one job has to end without a frame, which shows that the queue was not simply encoded
  // to its end.
  EXPECT_LT(withFrame, 24);
}

TEST(VideoEncoder, RateChangesKeepTheStream) {
  auto e = makeEncoder(320, 240, 4'000'000);
  ASSERT_TRUE(e);
  std::uint64_t i = 0;
  ASSERT_TRUE(encodeNow(*e, picture(320, 240, i++), 0)->keyframe);
  // Small and large steps, several between two pictures: the stream goes on without a key
  // frame; only a request makes one.
  const std::vector<int> steps[] = {{4'200'000}, {2'000'000}, {6'000'000}, {1'000'000, 6'100'000},
                                    {300'000}, {40'000'000}, {3'000'000, 2'000'000}};
  for (const auto& step : steps) {
    for (int bitrate : step) e->setBitrate(bitrate);
    auto f = encodeNow(*e, picture(320, 240, i), i);
    // Kept out of the call above, which reads i in two arguments whose evaluation order is not
    // fixed.
    ++i;
    ASSERT_TRUE(f.has_value()) << step.back();
    EXPECT_FALSE(f->keyframe) << step.back();
    EXPECT_TRUE(FramePayload::unpack(f->data)->parameterSets.empty()) << step.back();
  }
  auto key = encodeNow(*e, picture(320, 240, i), i, true);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->keyframe);
  EXPECT_EQ(FramePayload::unpack(key->data)->parameterSets.size(), 3u);
}

TEST(VideoEncoder, LowerBitrateCutsFrameSize) {
  const int w = 640, h = 360;
  auto e = makeEncoder(w, h, 12'000'000, false, 30);
  ASSERT_TRUE(e);
  // Noise over the moving desktop keeps every frame expensive.
  std::uint32_t seed = 1;
  auto noisy = [&](std::uint64_t i) {
    PixelBuffer b = picture(w, h, i);
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = b.plane(0) + static_cast<std::ptrdiff_t>(y) * b.stride(0);
      for (int x = 0; x < w * 4; ++x) {
        // Unsigned arithmetic wraps, and the seed runs on from frame to frame, so the noise never
        // settles into a still pattern that would compress well. The shift keeps the top five
        // bits, so a byte changes by an XOR with 0 to 31.
        seed = seed * 1664525u + 1013904223u;
        row[x] = static_cast<std::uint8_t>(row[x] ^ (seed >> 27));
      }
    }
    return b;
  };
  auto meanBytes = [&](std::uint64_t from) {
    double total = 0;
    // Thirty frames at 33.3 ms cover one second. The callers pass 0, 30 and 60, so stamps keep
    // rising across the three runs.
    for (std::uint64_t i = from; i < from + 30; ++i) {
      auto f = encodeNow(*e, noisy(i), i * 33'333'333);
      EXPECT_TRUE(f.has_value());
      total += f ? static_cast<double>(f->data.size()) : 0;
    }
    return total / 30;
  };
  meanBytes(0);  // let rate control settle
  const double before = meanBytes(30);
  e->setBitrate(3'000'000);
  const double after = meanBytes(60);
  // At 30 frames a second, 12 Mbit/s allows 50,000 bytes a frame and 3 Mbit/s 12,500. Asking for
  // half instead of a quarter leaves rate control some slack.
  EXPECT_LE(after, before / 2) << "before " << before << " after " << after;
}

}  // namespace
}  // namespace qx
