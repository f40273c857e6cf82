/*
 * Makes HEVC test streams from painted pictures, measures how far decoded pictures differ from
 * their sources, and converts between frame payloads and Annex B. Encoding is turned into a
 * blocking call, so a stream is built one frame at a time. For an outside check, frames pass
 * through annexB to writeTempFile, and the resulting path goes to probe or decodeErrors, which run
 * ffprobe and ffmpeg as child processes. payloadsFromAnnexB goes the other way and regroups a raw
 * stream into one payload per picture.
 */
#include "testing/media/VideoStreams.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

#include "kit/media/FramePayload.hpp"
#include "kit/media/HevcFormat.hpp"
#include "kit/media/SyntheticPicture.hpp"
#include "testing/Process.hpp"

namespace qx::testing {

using namespace std::chrono_literals;

EncodeResult encodeAndWait(VideoEncoder& encoder, PixelBuffer picture, std::uint64_t captureNs, bool forceKeyframe,
                           std::chrono::milliseconds timeout) {
  // Owned jointly by the waiting caller and the completion, so whichever finishes last frees it.
  struct State {
    std::mutex m;
    std::condition_variable cv;
    EncodeResult result;
  };
  auto state = std::make_shared<State>();
  encoder.encode(std::move(picture), captureNs, forceKeyframe, [state](std::optional<VideoEncoder::Frame> f) {
    std::lock_guard lock(state->m);
    state->result.frame = std::move(f);
    state->result.completed = true;
    state->cv.notify_all();
  });
  std::unique_lock lock(state->m);
  // The predicate is checked under the lock before sleeping, so a completion that ran before the
  // wait began is not missed. A timeout gives completed false; completed true without a frame
  // means the encoder finished but produced nothing.
  if (!state->cv.wait_for(lock, timeout, [&] { return state->result.completed; })) {
    return {};
  }
  return std::move(state->result);
}

EncodedStream encodeSynthetic(int width, int height, int count, bool chroma444, int bitrate, std::set<int> forcedKeys,
                              int fps) {
  auto made = VideoEncoder::make(width, height, fps, bitrate, true, chroma444);
  if (!made) {
    throw std::runtime_error("encodeSynthetic: no encoder");
  }
  EncodedStream out;
  for (int i = 0; i < count; ++i) {
    // Each frame gets its own buffer, so painting the next one cannot change a picture already
    // kept in sources.
    PixelBuffer picture = PixelBuffer::allocate(PixelFormat::bgra, width, height);
    paintSyntheticDesktop(picture, static_cast<std::uint64_t>(i));
    out.sources.push_back(picture);
    // Capture times start at one second and are computed from the index, so rounding does not add
    // up: at 30 fps, frame 1 is 1'033'333'333 ns and frame 3 is exactly 1'100'000'000 ns. fps must
    // not be 0.
    EncodeResult r = encodeAndWait(**made, picture, 1'000'000'000ull + static_cast<std::uint64_t>(i) * 1'000'000'000ull / fps,
                                   forcedKeys.count(i) != 0);
    // Covers both a timeout and an encode without output, so a returned stream has exactly count
    // frames, matched by index with sources.
    if (!r.frame) {
      throw std::runtime_error("encodeSynthetic: frame " + std::to_string(i) + " did not encode");
    }
    out.frames.push_back(std::move(*r.frame));
  }
  return out;
}

// The rectangle is not clipped, so it must lie inside both pictures. Pixels are read as four
// bytes, and the fourth, alpha, is left out.
double psnr(const PixelBuffer& a, const PixelBuffer& b, int x0, int y0, int w, int h) {
  double sum = 0;
  std::uint64_t n = 0;
  for (int y = y0; y < y0 + h; ++y) {
    const std::uint8_t* ra = a.plane(0) + static_cast<std::ptrdiff_t>(y) * a.stride(0);
    const std::uint8_t* rb = b.plane(0) + static_cast<std::ptrdiff_t>(y) * b.stride(0);
    for (int x = x0; x < x0 + w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(ra[x * 4 + c]) - static_cast<double>(rb[x * 4 + c]);
        sum += d * d;
        ++n;
      }
    }
  }
  // Avoids dividing by zero for identical pictures, and an empty rectangle gives 99 too. It is not
  // an upper limit: a single byte off by 1 in a 1920 × 1080 picture comes to about 116 dB.
  if (n == 0 || sum == 0) {
    return 99.0;
  }
  const double mse = sum / static_cast<double>(n);
  // With every byte off by 5, the mean square error is 25, and 65025 / 25 = 2601 gives about 34.2
  // dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

double psnr(const PixelBuffer& a, const PixelBuffer& b) {
  return psnr(a, b, 0, 0, std::min(a.width(), b.width()), std::min(a.height(), b.height()));
}

std::optional<std::vector<std::uint8_t>> annexB(const std::vector<VideoEncoder::Frame>& frames) {
  std::vector<std::uint8_t> out;
  const std::uint8_t startCode[4] = {0, 0, 0, 1};
  for (const auto& f : frames) {
    auto u = FramePayload::unpack(f.data);
    if (!u) {
      return std::nullopt;
    }
    // Unpacked parameter sets are bare NAL units and need a start code each, while toAnnexB swaps
    // the body's length prefixes for start codes.
    for (const Bytes& s : u->parameterSets) {
      out.insert(out.end(), startCode, startCode + 4);
      out.insert(out.end(), s.begin(), s.end());
    }
    auto body = HevcFormat::toAnnexB(u->body);
    if (!body) {
      return std::nullopt;
    }
    out.insert(out.end(), body->begin(), body->end());
  }
  return out;
}

std::string writeTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qx-video-XXXXXX";
  // mkdtemp overwrites the X's in place, so dir must be writable and the path can only be built
  // afterwards. The folder is not removed here; that is left to the caller.
  if (::mkdtemp(dir.data()) == nullptr) {
    throw std::runtime_error("writeTempFile: mkdtemp failed");
  }
  const std::string path = dir + "/" + name;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    throw std::runtime_error("writeTempFile: write failed");
  }
  return path;
}

std::optional<ProbedStream> probe(const std::string& path, std::string* error) {
  ProcessOptions o;
  o.argv = {"ffprobe", "-v", "error", "-show_streams", "-show_frames", "-of", "json", path};
  const ProcessResult r = runProcess(o, 30s);
  if (!r.ok()) {
    if (error != nullptr) {
      *error = r.describe() + " " + r.err;
    }
    return std::nullopt;
  }
  // With exceptions switched off, bad JSON comes back as a discarded value and is reported like a
  // missing stream.
  const auto doc = nlohmann::json::parse(r.out, nullptr, false);
  if (doc.is_discarded() || !doc.contains("streams") || !doc["streams"].is_array() || doc["streams"].empty()) {
    if (error != nullptr) {
      *error = "ffprobe printed no stream";
    }
    return std::nullopt;
  }
  ProbedStream p;
  const auto& s = doc["streams"][0];
  // A missing field gives an empty string or 0 and does not fail the probe, since a stream need
  // not carry, say, colour tags.
  auto text = [](const nlohmann::json& j, const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  };
  auto number = [](const nlohmann::json& j, const char* key) {
    return j.contains(key) && j[key].is_number_integer() ? j[key].get<int>() : 0;
  };
  p.codec = text(s, "codec_name");
  p.width = number(s, "width");
  p.height = number(s, "height");
  p.profile = text(s, "profile");
  p.pixFmt = text(s, "pix_fmt");
  p.colorSpace = text(s, "color_space");
  p.colorRange = text(s, "color_range");
  if (doc.contains("frames") && doc["frames"].is_array()) {
    // Counts every entry of the frames array, so key frames are positions in ffprobe's output
    // order: ten frames with keys first and sixth give {0, 5} and a frameCount of 10.
    int i = 0;
    for (const auto& f : doc["frames"]) {
      if (number(f, "key_frame") == 1) {
        p.keyFrames.push_back(i);
      }
      ++i;
    }
    p.frameCount = i;
  }
  return p;
}

std::string decodeErrors(const std::string& path) {
  ProcessOptions o;
  o.argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"};
  const ProcessResult r = runProcess(o, 60s);
  // The joined text holds at least a space, so a failed or timed-out run never looks like an
  // empty, error-free result.
  if (r.timedOut || r.exitCode != 0) {
    return r.describe() + " " + r.err;
  }
  return r.out + r.err;
}

// Collects NAL units until one shows that the next picture has begun, then packs them. For
// example, VPS, SPS, PPS, SEI, a first slice, a continuing slice and another first slice give two
// payloads: three sets with SEI and two slices, then one slice without sets.
std::vector<std::vector<std::uint8_t>> payloadsFromAnnexB(const std::vector<std::uint8_t>& stream) {
  const auto nals = HevcFormat::splitAnnexB(stream);
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<Bytes> sets;
  std::vector<Bytes> rest;
  bool haveSlice = false;
  auto flush = [&] {
    // Units gathered without a slice make no payload, so parameter sets or SEI left at the end of
    // the stream are dropped.
    if (haveSlice) {
      payloads.push_back(FramePayload::pack(sets, HevcFormat::lengthPrefixed(rest)));
    }
    sets.clear();
    rest.clear();
    haveSlice = false;
  };
  for (const Bytes& nal : nals) {
    const auto type = HevcFormat::nalType(nal);
    if (!type) {
      continue;
    }
    const bool vcl = *type < 32;
    // In HEVC, types below 32 are slices. The top bit after the two-byte NAL header marks the
    // first slice of a picture, so later slices of the same picture stay in its payload.
    const bool firstSlice = vcl && nal.size() > 2 && (nal[2] & 0x80) != 0;
    // Type 38 is filler data, which may follow the slices of its own picture and so must not end
    // it. An access unit delimiter does end the picture, though it is not stored itself.
    if ((!vcl && *type != 38 && haveSlice) || (firstSlice && haveSlice)) {
      flush();  // a new access unit begins
    }
    if (*type >= 32 && *type <= 34) {
      sets.push_back(nal);
    } else if (*type != 35) {  // no access unit delimiters in a payload
      rest.push_back(nal);
      haveSlice = haveSlice || vcl;
    }
  }
  // The last picture has no successor to trigger its flush.
  flush();
  return payloads;
}

}  // namespace qx::testing
