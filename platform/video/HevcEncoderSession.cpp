/*
 * Encodes pictures one at a time with x265 and returns each as length-prefixed NAL units. open()
 * checks the settings, start() configures the encoder and collects the parameter sets, and
 * encode() has fill() point x265 at the planes before it asks QpControl for a quantiser and sorts
 * the output into body and parameter sets. The size of each body goes back to QpControl, so next()
 * and produced() alternate as long as pictures come out. Odd sizes are padded to even ones on the
 * way in.
 */
#include "platform/video/HevcEncoderSession.hpp"

#include <x265.h>

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

// In HEVC, 32 is the VPS, 33 the SPS and 34 the PPS.
bool isParameterSet(std::uint32_t type) { return type >= 32 && type <= 34; }
// The random access types of HEVC: BLA (16 to 18), IDR (19 and 20) and CRA (21).
bool isKeyType(std::uint32_t type) { return type >= 16 && type <= 21; }

// Repeats the last column and row of a w × h region into a pw × ph plane.
void padPlane(std::uint8_t* plane, int stride, int w, int h, int pw, int ph) {
  // Columns come first, so that the rows copied below already carry their padding and the corner
  // is filled too. For 5 × 3 into 6 × 4, column 5 of rows 0 to 2 repeats column 4, then row 3
  // copies all six bytes of row 2.
  if (w < pw) {
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
      std::memset(row + w, row[w - 1], static_cast<std::size_t>(pw - w));
    }
  }
  for (int y = h; y < ph; ++y) {
    std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, plane + static_cast<std::ptrdiff_t>(h - 1) * stride,
                static_cast<std::size_t>(pw));
  }
}

}  // namespace

std::expected<std::unique_ptr<HevcEncoderSession>, std::int32_t> HevcEncoderSession::open(
    const HevcEncoderSettings& s) {
  if (s.width <= 0 || s.height <= 0 || s.width > 16384 || s.height > 16384 || s.fps <= 0 || s.bitrate <= 0) {
    return std::unexpected(-1);
  }
  std::unique_ptr<HevcEncoderSession> session(new HevcEncoderSession());
  session->settings_ = s;
  // Rounds up to even, since 4:2:0 chroma has half the luma size: 1365 becomes 1366, and 1366
  // stays. 4:4:4 sessions are padded the same way.
  session->paddedWidth_ = (s.width + 1) & ~1;
  session->paddedHeight_ = (s.height + 1) & ~1;
  session->api_ = x265_api_get(8);
  if (session->api_ == nullptr) {
    return std::unexpected(-1);
  }
  if (std::int32_t rc = session->start(); rc != 0) {
    return std::unexpected(rc);
  }
  // Set last, but before any caller sees the session, so encode(), setBitrate() and bitrate() can
  // dereference qp_ without a check. The rate is spread over the padded area, which is what x265
  // codes.
  session->qp_.emplace(s.bitrate, s.fps, static_cast<double>(session->paddedWidth_) * session->paddedHeight_);
  return session;
}

std::int32_t HevcEncoderSession::start() {
  const x265_api* api = api_;
  x265_param* p = api->param_alloc();
  if (p == nullptr) {
    return -1;
  }
  // Frees the parameters on every early return, until param_ takes them over at the end of
  // start().
  struct Guard {
    const x265_api* api;
    x265_param* p;
    ~Guard() {
      if (p != nullptr) {
        api->param_free(p);
      }
    }
  } guard{api, p};
  if (int rc = api->param_default_preset(p, "ultrafast", "zerolatency"); rc != 0) {
    return rc;
  }
  const int cores = affinityCores();
  // x265 3.5 keeps its zero-latency path (each picture out of the call that took it) only with
  // one slice; more slices hold every picture back one call. WPP rows still run in parallel.
  slices_ = 1;
  pools_ = std::to_string(std::min(cores, 16));
  const std::string slices = std::to_string(slices_);
  // Some of these shape the output that encode() parses: annexb 0 puts a 4-byte length before each
  // NAL instead of a start code, repeat-headers 0 keeps parameter sets from being repeated at key
  // frames, and keyint -1 turns periodic key frames off.
  const struct {
    const char* name;
    const char* value;
  } options[] = {
      {"bframes", "0"},           {"rc-lookahead", "0"},  {"frame-threads", "1"}, {"wpp", "1"},
      {"slices", slices.c_str()}, {"scenecut", "0"},      {"annexb", "0"},        {"repeat-headers", "0"},
      {"info", "0"},              {"aud", "0"},           {"hrd", "0"},           {"open-gop", "0"},
      {"keyint", "-1"},           {"colorprim", "bt709"}, {"transfer", "bt709"},  {"colormatrix", "bt709"},
      {"range", "limited"},
  };
  for (const auto& o : options) {
    if (int rc = api->param_parse(p, o.name, o.value); rc != 0) {
      return rc;
    }
  }
  // The parameters hold only this pointer, so the string is a member: it has to live as long as
  // param_, and close() runs in the destructor before members go.
  p->numaPools = pools_.c_str();
  p->logLevel = X265_LOG_ERROR;
  p->sourceWidth = paddedWidth_;
  p->sourceHeight = paddedHeight_;
  p->bHighTier = 0;
  p->fpsNum = static_cast<std::uint32_t>(settings_.fps);
  p->fpsDenom = 1;
  p->internalCsp = settings_.chroma444 ? X265_CSP_I444 : X265_CSP_I420;
  // Each picture's quantiser is ours (QpControl); x265's own rate control stays out.
  p->rc.rateControlMode = X265_RC_CQP;
  p->rc.qp = 30;
  if (int rc = api->param_apply_profile(p, settings_.chroma444 ? "main444-8" : "main"); rc != 0) {
    return rc;
  }
  x265_encoder* encoder = api->encoder_open(p);
  if (encoder == nullptr) {
    return -1;
  }
  x265_nal* nals = nullptr;
  std::uint32_t count = 0;
  // A negative value is an error; otherwise it is the size of the headers. The NAL memory belongs
  // to the encoder, so the sets are copied out, each without its 4-byte length.
  if (int rc = api->encoder_headers(encoder, &nals, &count); rc < 0) {
    api->encoder_close(encoder);
    return rc;
  }
  std::vector<std::vector<std::uint8_t>> sets;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (isParameterSet(nals[i].type) && nals[i].sizeBytes > 4) {
      sets.emplace_back(nals[i].payload + 4, nals[i].payload + nals[i].sizeBytes);
    }
  }
  x265_picture* picture = api->picture_alloc();
  if (picture == nullptr) {
    api->encoder_close(encoder);
    return -1;
  }
  api->picture_init(p, picture);
  // Everything that can fail is done by now, so an error above leaves encoder_, picture_, param_
  // and sets_ as they were. Clearing guard.p afterwards prevents the parameters from being freed
  // twice.
  close();
  param_ = p;
  guard.p = nullptr;
  encoder_ = encoder;
  picture_ = picture;
  sets_ = std::move(sets);
  return 0;
}

void HevcEncoderSession::close() {
  // The encoder goes first, while its parameters still exist. Each pointer is cleared, so a second
  // close() does nothing.
  if (encoder_ != nullptr) {
    api_->encoder_close(encoder_);
    encoder_ = nullptr;
  }
  if (picture_ != nullptr) {
    api_->picture_free(picture_);
    picture_ = nullptr;
  }
  if (param_ != nullptr) {
    api_->param_free(param_);
    param_ = nullptr;
  }
}

HevcEncoderSession::~HevcEncoderSession() {
  if (api_ != nullptr) {
    close();
  }
}

bool HevcEncoderSession::fill(const PixelBuffer& in) {
  const PixelFormat internal = internalFormat();
  const bool padded = paddedWidth_ != settings_.width || paddedHeight_ != settings_.height;
  x265_picture* pic = picture_;
  if (in.format() == internal && !padded) {
    // Already in shape: x265 reads the caller's planes, no copy.
    for (int i = 0; i < 3; ++i) {
      pic->planes[i] = in.plane(i);
      pic->stride[i] = in.stride(i);
    }
    return true;
  }
  // Allocated on first need and then reused, since format and padded size do not change during a
  // session.
  if (staging_.empty()) {
    staging_ = PixelBuffer::allocate(internal, paddedWidth_, paddedHeight_);
  }
  if (in.format() == internal) {
    for (int i = 0; i < 3; ++i) {
      const int rowBytes = in.planeWidth(i);
      for (int y = 0; y < in.planeHeight(i); ++y) {
        std::memcpy(staging_.plane(i) + static_cast<std::ptrdiff_t>(y) * staging_.stride(i),
                    in.plane(i) + static_cast<std::ptrdiff_t>(y) * in.stride(i), static_cast<std::size_t>(rowBytes));
      }
    }
  } else {
    // The target has the visible size, not the padded one, so the conversion leaves the extra
    // column and row to padPlane().
    PlaneTarget t;
    t.format = internal;
    t.width = settings_.width;
    t.height = settings_.height;
    for (int i = 0; i < 3; ++i) {
      t.planes[static_cast<std::size_t>(i)] = staging_.plane(i);
      t.strides[static_cast<std::size_t>(i)] = staging_.stride(i);
    }
    if (!scaler_.convert(in, t)) {
      return false;
    }
  }
  if (padded) {
    // A 5 × 3 picture is padded to 6 × 4. In 4:2:0 its chroma is 3 × 2 both before and after, so
    // only luma is extended; in 4:4:4 all three planes are.
    const bool sub = internal == PixelFormat::i420;
    for (int i = 0; i < 3; ++i) {
      const int w = (i > 0 && sub) ? (settings_.width + 1) / 2 : settings_.width;
      const int h = (i > 0 && sub) ? (settings_.height + 1) / 2 : settings_.height;
      const int pw = (i > 0 && sub) ? paddedWidth_ / 2 : paddedWidth_;
      const int ph = (i > 0 && sub) ? paddedHeight_ / 2 : paddedHeight_;
      padPlane(staging_.plane(i), staging_.stride(i), w, h, pw, ph);
    }
  }
  for (int i = 0; i < 3; ++i) {
    pic->planes[i] = staging_.plane(i);
    pic->stride[i] = staging_.stride(i);
  }
  return true;
}

std::optional<HevcEncodedPicture> HevcEncoderSession::encode(const PixelBuffer& in, std::int64_t pts,
                                                             bool forceKeyframe) {
  if (in.empty() || in.width() != settings_.width || in.height() != settings_.height) {
    return std::nullopt;
  }
  if (!fill(in)) {
    return std::nullopt;
  }
  // Input times 100, 100, 90 become 100, 101, 102. The value is stored even if the encoder then
  // gives nothing out.
  if (lastPts_ && pts <= *lastPts_) {
    pts = *lastPts_ + 1;
  }
  lastPts_ = pts;
  picture_->pts = pts;
  picture_->sliceType = forceKeyframe ? X265_TYPE_IDR : X265_TYPE_AUTO;
  // The stream's first picture is a key frame whether asked for or not.
  const bool key = forceKeyframe || !started_;
  // x265 takes the forced quantiser plus one (0 leaves the choice to it).
  picture_->forceqp = qp_->next(key) + 1;
  picture_->colorSpace = settings_.chroma444 ? X265_CSP_I444 : X265_CSP_I420;
  picture_->bitDepth = 8;
  x265_nal* nals = nullptr;
  std::uint32_t count = 0;
  const int rc = api_->encoder_encode(encoder_, &nals, &count, picture_, nullptr);
  // The planes may point into the caller's buffer, which can be gone after this call, so no
  // pointer is kept.
  for (int i = 0; i < 3; ++i) {
    picture_->planes[i] = nullptr;
  }
  // Negative is an error and 0 means no picture came out. started_ stays as it was, so a first
  // picture that fails leaves the next one treated as the key frame.
  if (rc <= 0 || count == 0) {
    return std::nullopt;
  }
  started_ = true;
  HevcEncodedPicture out;
  std::vector<std::vector<std::uint8_t>> newSets;
  std::size_t bodySize = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Counts parameter sets as well, so the reservation is an upper bound for the body.
    bodySize += nals[i].sizeBytes;
  }
  out.body.reserve(bodySize);
  for (std::uint32_t i = 0; i < count; ++i) {
    const x265_nal& n = nals[i];
    if (isParameterSet(n.type)) {
      if (n.sizeBytes > 4) {
        newSets.emplace_back(n.payload + 4, n.payload + n.sizeBytes);
      }
      continue;
    }
    if (isKeyType(n.type)) {
      out.keyframe = true;
    }
    out.body.insert(out.body.end(), n.payload, n.payload + n.sizeBytes);
  }
  if (!newSets.empty()) {
    sets_ = std::move(newSets);
    out.setsChanged = true;
  }
  // Reports the bytes really produced, length prefixes included and parameter sets left out.
  qp_->produced(out.body.size(), out.keyframe);
  return out;
}

void HevcEncoderSession::setBitrate(int bitsPerSecond) {
  // A rate of zero or less is ignored and the previous target stays in force.
  if (bitsPerSecond <= 0 || encoder_ == nullptr) {
    return;
  }
  qp_->setTarget(bitsPerSecond);
}

}  // namespace qx
