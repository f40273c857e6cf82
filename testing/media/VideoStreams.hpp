#pragma once
// Test helpers for video: encoded streams of the practice picture, PSNR between BGRA pictures,
// and Annex B dumps checked with ffprobe and ffmpeg.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/media/VideoEncoder.hpp"
#include "platform/video/PixelBuffer.hpp"

namespace qx::testing {

struct EncodeResult {
  bool completed = false;  // the completion came within the wait
  std::optional<VideoEncoder::Frame> frame;
};

// One encode, waited for at most `timeout`. A completion that comes after the wait gave up
// lands in shared state, never on the caller's stack.
EncodeResult encodeAndWait(VideoEncoder& encoder, PixelBuffer picture, std::uint64_t captureNs, bool forceKeyframe,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

struct EncodedStream {
  std::vector<VideoEncoder::Frame> frames;
  std::vector<PixelBuffer> sources;  // the BGRA picture of each frame
};

// `count` frames of the practice picture at width × height through a VideoEncoder, key frames
// forced at the given indices (the first frame is always one).
EncodedStream encodeSynthetic(int width, int height, int count, bool chroma444, int bitrate = 4'000'000,
                              std::set<int> forcedKeys = {}, int fps = 30);

// PSNR in dB over the B, G and R bytes of the common top-left region (99 when identical).
double psnr(const PixelBuffer& a, const PixelBuffer& b);
// The same over one rectangle of both pictures.
double psnr(const PixelBuffer& a, const PixelBuffer& b, int x, int y, int width, int height);

// The payloads as one Annex B stream (sets before each key frame's body). Nothing when a
// payload does not unpack or its NAL lengths are bad.
std::optional<std::vector<std::uint8_t>> annexB(const std::vector<VideoEncoder::Frame>& frames);

// Writes bytes to a new file in a private temporary folder; returns its path.
std::string writeTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

struct ProbedStream {
  std::string codec;
  int width = 0;
  int height = 0;
  std::string profile;
  std::string pixFmt;
  std::string colorSpace;
  std::string colorRange;
  std::vector<int> keyFrames;  // indices of frames ffprobe reports as key frames
  int frameCount = 0;
};

// ffprobe -show_streams -show_frames of an HEVC elementary stream file. Nothing when ffprobe is
// missing or fails; `error` then says why.
std::optional<ProbedStream> probe(const std::string& path, std::string* error = nullptr);
// What `ffmpeg -v error -i path -f null -` prints (empty for a clean stream).
std::string decodeErrors(const std::string& path);

// Splits an Annex B HEVC stream into frame payloads: parameter sets of an access unit go in
// front, the rest (SEI and slices) is the body.
std::vector<std::vector<std::uint8_t>> payloadsFromAnnexB(const std::vector<std::uint8_t>& stream);

}  // namespace qx::testing
