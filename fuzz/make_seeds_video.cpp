// Writes the seed corpora of the video fuzz targets: `make_seeds_video fuzz/corpus`.
// Streams are made once by our encoder (a key frame and two P-frames at 64 × 64 and 128 × 96,
// 4:2:0 and 4:4:4) and kept small.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "kit/media/FramePayload.hpp"
#include "kit/media/SyntheticPicture.hpp"
#include "kit/media/VideoEncoder.hpp"

namespace {

using qx::Bytes;

// Creates missing parent folders, and opening the file truncates an old one, so a second run
// replaces each seed of the same name. Binary mode keeps newline bytes in the payload from being
// translated.
void write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Encodes three synthetic pictures, painted at positions 0, 5 and 10, and returns their payloads
// in encoding order. Any failure ends the whole process with status 1, so callers can index frames
// 0 to 2 without checking.
std::vector<Bytes> stream(int w, int h, bool chroma444) {
  auto encoder = qx::VideoEncoder::make(w, h, 30, 300'000, true, chroma444);
  if (!encoder) {
    std::fprintf(stderr, "no encoder\n");
    std::exit(1);
  }
  std::vector<Bytes> frames;
  for (int i = 0; i < 3; ++i) {
    qx::PixelBuffer b = qx::PixelBuffer::allocate(qx::PixelFormat::bgra, w, h);
    qx::paintSyntheticDesktop(b, static_cast<std::uint64_t>(i * 5));
    std::promise<std::optional<qx::VideoEncoder::Frame>> done;
    auto f = done.get_future();
    (*encoder)->encode(b, static_cast<std::uint64_t>(i), false,
                       [&done](std::optional<qx::VideoEncoder::Frame> r) { done.set_value(std::move(r)); });
    // Blocks until the callback has delivered its result. The lambda holds `done` by reference, so
    // leaving this iteration before it ran would leave that reference dangling; waiting also keeps
    // a single frame in flight.
    auto frame = f.get();
    if (!frame) {
      std::fprintf(stderr, "frame %d did not encode\n", i);
      std::exit(1);
    }
    frames.push_back(frame->data);
  }
  return frames;
}

// Joins payloads into one input, each after a two-byte length, high byte first: 300 bytes gives
// 0x01 0x2C. The prefix holds 16 bits, so a payload must stay within 65535 bytes.
Bytes sequence(const std::vector<Bytes>& payloads) {
  Bytes out;
  for (const Bytes& p : payloads) {
    out.push_back(static_cast<std::uint8_t>(p.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Builds one chunk: the id, then index and count as 16-bit values with the high byte first, then a
// one-byte text length and the text. The text must therefore be at most 255 bytes.
Bytes piece(std::uint8_t id, std::uint16_t index, std::uint16_t count, const std::string& text) {
  Bytes out = {id, static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index),
               static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count),
               static_cast<std::uint8_t>(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds_video CORPUS_DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  struct Shape {
    int w, h;
    bool chroma444;
    const char* name;
  } shapes[] = {{64, 64, false, "64x64-420"}, {64, 64, true, "64x64-444"}, {128, 96, false, "128x96-420"},
                {128, 96, true, "128x96-444"}};
  for (const Shape& s : shapes) {
    const auto frames = stream(s.w, s.h, s.chroma444);
    write(root / "video_decoder", s.name, sequence(frames));
    write(root / "frame_payload", std::string(s.name) + "-key", frames[0]);
    write(root / "frame_payload", std::string(s.name) + "-p", frames[1]);
    write(root / "hevc_format", std::string(s.name) + "-key", frames[0]);
    // Exactly three sets are required before the middle one is saved alone; a payload that fails
    // to unpack or has another count adds no such seed.
    if (auto u = qx::FramePayload::unpack(frames[0]); u && u->parameterSets.size() == 3) {
      write(root / "hevc_format", std::string(s.name) + "-sps", u->parameterSets[1]);
    }
    // Holds for the 64x64-420 shape alone, so these fixed file names are written once and not
    // overwritten by a later shape.
    if (!s.chroma444 && s.w == 64) {
      // A stream that starts without sets, and one whose key frame lost its tail.
      write(root / "video_decoder", "64x64-no-key", sequence({frames[1], frames[2], frames[0]}));
      Bytes cut = frames[0];
      // Halves the payload before `sequence` measures it, so the length prefix matches the cut
      // data and the frames after it still line up.
      cut.resize(cut.size() / 2);
      write(root / "video_decoder", "64x64-cut-key", sequence({cut, frames[1], frames[0], frames[2]}));
    }
  }
  write(root / "frame_payload", "empty-payload", {0});
  write(root / "frame_payload", "two-empty-sets", {2, 0, 0, 0, 0});
  // One set announcing 5 bytes, low byte first, with just three bytes behind it.
  write(root / "frame_payload", "short-set", {1, 5, 0, 1, 2, 3});
  write(root / "clip_receiver", "two-chunks", join({piece(1, 0, 2, "he"), piece(1, 1, 2, "llo")}));
  write(root / "clip_receiver", "any-order", join({piece(2, 2, 3, "c"), piece(2, 0, 3, "a"), piece(2, 1, 3, "b")}));
  // Id 4 is complete in a single piece and arrives between the two halves of id 3.
  write(root / "clip_receiver", "restart", join({piece(3, 0, 2, "x"), piece(4, 0, 1, "y"), piece(3, 1, 2, "z")}));
  write(root / "clip_receiver", "too-many", join({piece(5, 0, 264, "a"), piece(5, 0, 1, "b")}));
  // Index 7 lies outside a count of 2; the valid pieces around it still cover 0 and 1, and index 0
  // then comes a second time.
  write(root / "clip_receiver", "index-past-count",
        join({piece(6, 0, 2, "a"), piece(6, 7, 2, "z"), piece(6, 1, 2, "b"), piece(6, 0, 2, "a")}));
  write(root / "clip_receiver", "bad-utf8", join({piece(7, 0, 1, "\xC0\xAF\xF0\x9F\x98")}));
  return 0;
}
