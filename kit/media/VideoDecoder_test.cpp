/*
 * Feeds the decoder a small stream from the project's encoder, damaged variants of it and a stream
 * made by ffmpeg, and checks the pictures, capture times and counters that come out. The fixture
 * encodes six frames once for the suite; frame 0 is the key frame with the parameter sets, and
 * decoding has to begin there. A recorder pairs a fresh decoder with the list its callback fills,
 * so no decoder state passes between tests.
 */
#include "kit/media/VideoDecoder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "kit/media/FramePayload.hpp"
#include "kit/media/HevcFormat.hpp"
#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/media/VideoStreams.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;

struct Received {
  int width;
  int height;
  std::uint64_t captureNs;
};

// The callback captures this, so a Recorder must stay where it was made. pictures is declared
// first, so it exists before the decoder and outlives it.
struct Recorder {
  std::vector<Received> pictures;
  VideoDecoder decoder{[this](PixelBuffer p, std::uint64_t ns) {
    EXPECT_EQ(p.format(), PixelFormat::bgra);
    EXPECT_GE(p.stride(0), p.width() * 4);
    pictures.push_back({p.width(), p.height(), ns});
  }};
};

class VideoDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stream_ = new testing::EncodedStream(testing::encodeSynthetic(128, 96, 6, false, 1'000'000));
  }
  static void TearDownTestSuite() {
    delete stream_;
    stream_ = nullptr;
  }
  static const Bytes& frame(int i) { return stream_->frames[static_cast<std::size_t>(i)].data; }
  // Dereferences without a check: the frame must unpack.
  static FramePayload::Unpacked unpacked(int i) { return *FramePayload::unpack(frame(i)); }

  static testing::EncodedStream* stream_;
};
testing::EncodedStream* VideoDecoderTest::stream_ = nullptr;

TEST_F(VideoDecoderTest, DecodesOurStream) {
  Recorder r;
  EXPECT_FALSE(r.decoder.isHardware());
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(r.decoder.decode(frame(i), 100 + static_cast<std::uint64_t>(i))) << i;
  }
  ASSERT_EQ(r.pictures.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r.pictures[static_cast<std::size_t>(i)].width, 128);
    EXPECT_EQ(r.pictures[static_cast<std::size_t>(i)].height, 96);
    EXPECT_EQ(r.pictures[static_cast<std::size_t>(i)].captureNs, 100u + static_cast<std::uint64_t>(i));
  }
  EXPECT_EQ(r.decoder.decodeMs().size(), 6u);
  EXPECT_EQ(r.decoder.badFrames(), 0u);
  // Capture times beyond the 63-bit timestamp range come back as given.
  EXPECT_TRUE(r.decoder.decode(frame(0), ~std::uint64_t{0}));
  EXPECT_EQ(r.pictures.back().captureNs, ~std::uint64_t{0});
}

TEST_F(VideoDecoderTest, RefusesBadInputThenDecodesTheNextKeyFrame) {
  const auto key = unpacked(0);
  const auto p = unpacked(1);
  auto withBody = [&](const std::vector<Bytes>& sets, Bytes body) { return FramePayload::pack(sets, body); };
  Bytes cut = key.body;
  // Leaves the last NAL's length prefix promising more bytes than remain.
  cut.resize(cut.size() - 7);
  Bytes garbled = key.body;
  std::mt19937 rng(5);
  // Starts after the first NAL's four length bytes and two header bytes, so its length still reads
  // correctly while its contents are noise; the fixed seed gives the same bytes on each run.
  for (std::size_t i = 6; i < garbled.size(); ++i) {
    garbled[i] = static_cast<std::uint8_t>(rng());
  }
  Bytes zeroLength = {0, 0, 0, 0};
  zeroLength.insert(zeroLength.end(), key.body.begin(), key.body.end());
  // The sets come as VPS, SPS, PPS; leaving out index 1 drops the SPS.
  std::vector<Bytes> noSps = {key.parameterSets[0], key.parameterSets[2]};
  // A well-formed NAL without a picture: it passes the length check, reaches the session and
  // yields nothing.
  const Bytes sei = HevcFormat::lengthPrefixed(std::vector<Bytes>{{0x4E, 0x01, 0x05, 0x01, 0x00, 0x80}});
  struct Case {
    const char* name;
    Bytes payload;
    bool primeWithKey;  // a session exists before the bad payload
  } cases[] = {
      {"a P-frame with no session", frame(1), false},
      {"payload that does not unpack", {1, 5, 0, 1}, false},
      {"empty payload", {}, false},
      {"sets with an empty body", withBody(key.parameterSets, {}), false},
      {"cut body", withBody(key.parameterSets, cut), false},
      {"cut P body", withBody({}, Bytes(p.body.begin(), p.body.end() - 3)), true},
      {"garbled body", withBody(key.parameterSets, garbled), false},
      {"zero NAL length", withBody(key.parameterSets, zeroLength), false},
      {"three bytes for a length", withBody({}, Bytes{0, 0, 1}), true},
      {"sets without an SPS", withBody(noSps, key.body), true},
      {"a body of one SEI", withBody(key.parameterSets, sei), false},
  };
  for (const Case& c : cases) {
    Recorder r;
    // The payloads without sets would otherwise be refused for lack of a session, before their own
    // fault is reached.
    if (c.primeWithKey) {
      ASSERT_TRUE(r.decoder.decode(frame(0), 1)) << c.name;
      r.pictures.clear();
    }
    const std::size_t timesBefore = r.decoder.decodeMs().size();
    EXPECT_FALSE(r.decoder.decode(c.payload, 2)) << c.name;
    EXPECT_TRUE(r.pictures.empty()) << c.name;
    EXPECT_GE(r.decoder.badFrames(), 1u) << c.name;
    // A payload refused early adds no time; one that reaches the session adds one.
    EXPECT_LE(r.decoder.decodeMs().size(), timesBefore + 1) << c.name;
    // The same decoder must recover, whether its session survived the bad payload or has to be
    // rebuilt.
    EXPECT_TRUE(r.decoder.decode(frame(0), 3)) << c.name;
    ASSERT_EQ(r.pictures.size(), 1u) << c.name;
    EXPECT_EQ(r.pictures[0].captureNs, 3u) << c.name;
  }
}

TEST_F(VideoDecoderTest, EarlyRefusalsRecordNoDecodeTime) {
  Recorder r;
  EXPECT_FALSE(r.decoder.decode(frame(2), 1));  // no session yet
  EXPECT_FALSE(r.decoder.decode({}, 1));
  EXPECT_TRUE(r.decoder.decodeMs().empty());
  EXPECT_TRUE(r.decoder.decode(frame(0), 1));
  EXPECT_EQ(r.decoder.decodeMs().size(), 1u);
}

TEST_F(VideoDecoderTest, SetsThatDoNotBuildDropTheOldSession) {
  Recorder r;
  ASSERT_TRUE(r.decoder.decode(frame(0), 1));
  auto key = unpacked(0);
  // One set of the three cannot make a session, and the old one is dropped before the new sets are
  // tried.
  EXPECT_FALSE(r.decoder.decode(FramePayload::pack(std::vector<Bytes>{key.parameterSets[0]}, key.body), 2));
  EXPECT_FALSE(r.decoder.hasSession());
  EXPECT_FALSE(r.decoder.decode(frame(1), 3));  // the P-frame has nothing to decode with now
  // These sets match those of the first key frame, yet open a new session, because the failed try
  // cleared the stored ones.
  EXPECT_TRUE(r.decoder.decode(frame(0), 4));
}

TEST_F(VideoDecoderTest, PictureLargerThanTheLimitIsRefused) {
  std::vector<Received> got;
  // The limit is 64 x 64 = 4096 pixels; the frame has 128 x 96 = 12,288.
  VideoDecoder small([&](PixelBuffer p, std::uint64_t ns) { got.push_back({p.width(), p.height(), ns}); }, 64 * 64);
  EXPECT_FALSE(small.decode(frame(0), 1));
  EXPECT_TRUE(got.empty());
}

TEST_F(VideoDecoderTest, NewSizeMidStreamRebuilds) {
  const auto bigger = testing::encodeSynthetic(192, 128, 2, false, 1'000'000);
  Recorder r;
  ASSERT_TRUE(r.decoder.decode(frame(0), 1));
  ASSERT_TRUE(r.decoder.decode(frame(1), 2));
  // This key frame carries sets for the new size, so it replaces the session with no reset by the
  // caller.
  ASSERT_TRUE(r.decoder.decode(bigger.frames[0].data, 3));
  ASSERT_TRUE(r.decoder.decode(bigger.frames[1].data, 4));
  ASSERT_EQ(r.pictures.size(), 4u);
  EXPECT_EQ(r.pictures[1].width, 128);
  EXPECT_EQ(r.pictures[2].width, 192);
  EXPECT_EQ(r.pictures[3].height, 128);
  // Back to the first size: the same sets again are not a change, new ones are.
  ASSERT_TRUE(r.decoder.decode(frame(0), 5));
  EXPECT_EQ(r.pictures.back().width, 128);
}

TEST_F(VideoDecoderTest, LostReferenceIsNotTheDecodersBusiness) {
  // libavcodec (FFmpeg 5.1) decodes a P-frame whose reference was dropped without an error and
  // without flagging it: the picture comes out, predicted from the wrong reference. Recovery is
  // the controller's key frame request.
  Recorder r;
  ASSERT_TRUE(r.decoder.decode(frame(0), 1));
  const bool decoded = r.decoder.decode(frame(2), 3);  // frame 1 lost
  EXPECT_TRUE(decoded);
  EXPECT_EQ(r.pictures.back().captureNs, 3u);
  // The counter does not show the lost frame, so the caller has to notice the gap itself.
  EXPECT_EQ(r.decoder.badFrames(), 0u);
  EXPECT_TRUE(r.decoder.decode(frame(3), 4));
  EXPECT_TRUE(r.decoder.decode(frame(0), 5));
}

TEST(VideoDecoder, TrimsDecodeTimesInOneStep) {
  VideoDecoder d(nullptr);
  // Fills the list to its limit; trimming starts only above it, so all 10,000 stay.
  for (int i = 0; i < 10'000; ++i) {
    d.recordDecodeMs(i);
  }
  EXPECT_EQ(d.decodeMs().size(), 10'000u);
  d.recordDecodeMs(10'000);
  // The 10,001st entry drops the oldest 5000, values 0 to 4999, leaving 5000 to 10,000.
  ASSERT_EQ(d.decodeMs().size(), 5'001u);
  EXPECT_EQ(d.decodeMs().front(), 5'000);
  EXPECT_EQ(d.decodeMs().back(), 10'000);
}

TEST(VideoDecoder, DecodesAStreamMadeByTheFfmpegTool) {
  QX_REQUIRE_OR_SKIP(testing::findExecutable("ffmpeg").has_value(), "ffmpeg is not installed");
  // The file itself is not used; cutting its path at the last slash gives a directory for ffmpeg's
  // output.
  const std::string dir = testing::writeTempFile("unused", {});
  const std::string path = dir.substr(0, dir.rfind('/')) + "/tool.hevc";
  testing::ProcessOptions o;
  // The zerolatency tuning turns B-frames off, so each payload can give its picture at once.
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-frames:v",
            "12", "-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency", "-x265-params", "log-level=error",
            "-f", "hevc", path};
  const auto run = testing::runProcess(o, 60s);
  ASSERT_TRUE(run.ok()) << run.describe() << run.err;
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto payloads = testing::payloadsFromAnnexB(stream);
  ASSERT_EQ(payloads.size(), 12u);
  auto first = FramePayload::unpack(payloads[0]);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->parameterSets.size(), 3u);
  bool sawSei = false;
  // Walks the NALs: four big-endian length bytes, then that many bytes. A prefix of 0, 0, 1, 2
  // means 258, so the next NAL starts 262 bytes on.
  for (std::size_t pos = 0; pos + 4 < first->body.size();) {
    const std::size_t n = (std::size_t{first->body[pos]} << 24) | (std::size_t{first->body[pos + 1]} << 16) |
                          (std::size_t{first->body[pos + 2]} << 8) | first->body[pos + 3];
    // Type 39 is HEVC's prefix SEI; finding one proves that the decoder below is also given NALs
    // that hold no picture.
    sawSei = sawSei || HevcFormat::nalType(ByteView(first->body).subspan(pos + 4, n)) == 39;
    pos += 4 + n;
  }
  EXPECT_TRUE(sawSei);
  Recorder r;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_TRUE(r.decoder.decode(payloads[i], i)) << i;
  }
  ASSERT_EQ(r.pictures.size(), 12u);
  EXPECT_EQ(r.pictures[0].width, 160);
  EXPECT_EQ(r.pictures[0].height, 120);
}

}  // namespace
}  // namespace qx
