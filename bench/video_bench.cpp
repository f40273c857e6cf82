// The video path at 1920 × 1080 on one desktop-like sequence of 300 frames (the practice
// screen's drawing: a still document with text marks, a moving window with scrolling text),
// made once at start. Every comparison uses the same frames in the same run:
//   pipeline (capture from an Xvfb root, convert, encode, pack) against x265 alone on the same
//   frames already in the encoder's format; the decoder against its platform session alone
//   (libavcodec and swscale); the converter against one swscale call of the same kind.
// Stage times are reported as p50/p95/p99 counters in ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kit/media/FramePayload.hpp"
#include "kit/media/HevcFormat.hpp"
#include "kit/media/PixelConverter.hpp"
#include "kit/media/SyntheticPicture.hpp"
#include "kit/media/VideoDecoder.hpp"
#include "kit/media/VideoEncoder.hpp"
#include "platform/capture/ScreenGrabber.hpp"
#include "platform/video/HevcDecoderSession.hpp"
#include "platform/video/HevcEncoderSession.hpp"
#include "platform/video/Scaler.hpp"
#include "testing/XvfbServer.hpp"
#include "testing/media/XPainter.hpp"

namespace {

using namespace qx;
using Clock = std::chrono::steady_clock;

constexpr int W = 1920;
constexpr int H = 1080;
constexpr int kFrames = 300;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const std::vector<PixelBuffer>& bgraFrames() {
  static const std::vector<PixelBuffer> frames = [] {
    std::vector<PixelBuffer> out;
    out.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
      PixelBuffer b = PixelBuffer::allocate(PixelFormat::bgra, W, H);
      paintSyntheticDesktop(b, static_cast<std::uint64_t>(i));
      out.push_back(b);
    }
    return out;
  }();
  return frames;
}

std::vector<PixelBuffer> converted(PixelFormat format) {
  Scaler scaler;
  std::vector<PixelBuffer> out;
  for (const PixelBuffer& b : bgraFrames()) {
    PixelBuffer c = PixelBuffer::allocate(format, W, H);
    scaler.convert(b, c);
    out.push_back(c);
  }
  return out;
}

void percentiles(benchmark::State& state, const char* stage, std::vector<double> times) {
  if (times.empty()) {
    return;
  }
  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]; };
  const std::string s(stage);
  state.counters[s + "_p50_ms"] = at(0.50);
  state.counters[s + "_p95_ms"] = at(0.95);
  state.counters[s + "_p99_ms"] = at(0.99);
}

// An Xvfb for the whole run, with a painter holding it open.
struct Screen {
  std::unique_ptr<testing::XvfbServer> server;
  std::unique_ptr<testing::XPainter> painter;
  std::unique_ptr<ScreenGrabber> grabber;
};

Screen* screen() {
  static Screen* s = [] {
    auto* x = new Screen();
    if (!testing::XvfbServer::available()) {
      return x;
    }
    x->server = std::make_unique<testing::XvfbServer>(testing::XvfbServer::Options{W, H});
    x->painter = std::make_unique<testing::XPainter>(x->server->displayName());
    x->grabber = ScreenGrabber::connect(x->server->displayName(), {0, 0, W, H}, ShmMode::automatic, 4);
    return x;
  }();
  return s;
}

std::optional<VideoEncoder::Frame> encodeNow(VideoEncoder& e, const PixelBuffer& b, std::uint64_t ns, bool key = false) {
  std::promise<std::optional<VideoEncoder::Frame>> done;
  auto f = done.get_future();
  e.encode(b, ns, key, [&done](std::optional<VideoEncoder::Frame> r) { done.set_value(std::move(r)); });
  return f.get();
}

// Capture → convert → encode → pack as the host runs it: this thread grabs and converts frame
// N+1 while the encoder's thread encodes frame N. The grab of N+1 starts when N is due to be
// done less the last grab-and-convert time, so that a converted frame hardly waits for the
// encoder: the rate is the encoder's and each frame's latency (grab start to packed frame)
// stays that of one grab, conversion and encode. The grab reads the root (the capture's cost);
// the picture converted is the sequence frame, so the encoder sees the moving desktop.
void pipeline(benchmark::State& state, bool chroma444, int bitrate) {
  Screen* x = screen();
  if (!x->grabber) {
    state.SkipWithError("no Xvfb with MIT-SHM");
    return;
  }
  const auto& frames = bgraFrames();
  x->painter->put(frames[0], 0, 0);
  PixelConverter converter;
  const PixelFormat format = chroma444 ? PixelFormat::i444 : PixelFormat::i420;
  auto encoder = VideoEncoder::make(W, H, 60, bitrate, true, chroma444);
  std::mutex m;
  std::condition_variable cv;
  bool busy = false;
  Clock::time_point submitted;
  double encodeGuess = 0, prepareGuess = 0;  // ms, as last measured
  std::vector<double> grabMs, convertMs, encodeMs, totalMs, serialMs;
  std::size_t bytes = 0;
  std::uint64_t i = 0;
  for (auto _ : state) {
    {
      std::unique_lock lock(m);
      if (busy) {
        const auto start = submitted + std::chrono::microseconds(static_cast<long>((encodeGuess - prepareGuess) * 1000));
        lock.unlock();
        std::this_thread::sleep_until(start);
      }
    }
    const auto t0 = Clock::now();
    auto grabbed = x->grabber->grab();
    benchmark::DoNotOptimize(grabbed);
    grabbed = {};
    const auto t1 = Clock::now();
    auto picture = converter.convertTo(frames[i % kFrames], format, 1.0);
    const auto t2 = Clock::now();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !busy; });
    busy = true;
    submitted = Clock::now();
    prepareGuess = ms(t2 - t0);
    grabMs.push_back(ms(t1 - t0));
    convertMs.push_back(ms(t2 - t1));
    lock.unlock();
    (*encoder)->encode(*picture, i * 16'666'667, false, [&, t0, t2, sent = submitted](std::optional<VideoEncoder::Frame> f) {
      const auto done = Clock::now();
      std::lock_guard guard(m);
      bytes += f ? f->data.size() : 0;
      encodeGuess = ms(done - sent);
      encodeMs.push_back(encodeGuess);
      totalMs.push_back(ms(done - t0));
      serialMs.push_back(ms(t2 - t0) + encodeGuess);
      busy = false;
      cv.notify_all();
    });
    ++i;
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return !busy; });
  percentiles(state, "grab", grabMs);
  percentiles(state, "convert", convertMs);
  percentiles(state, "encode", encodeMs);
  percentiles(state, "frame", totalMs);
  // What one frame at a time would take: the latency to compare the frame's with.
  percentiles(state, "serial", serialMs);
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(std::max<std::uint64_t>(i, 1));
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}

// x265 alone on the same frames, already in its own format, with the same parameters.
void rawEncoder(benchmark::State& state, bool chroma444, int bitrate) {
  const auto frames = converted(chroma444 ? PixelFormat::i444 : PixelFormat::i420);
  auto session = HevcEncoderSession::open({W, H, 60, bitrate, chroma444});
  state.counters["slices"] = (*session)->slices();
  std::vector<double> times;
  std::int64_t i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto picture = (*session)->encode(frames[static_cast<std::size_t>(i % kFrames)], i, false);
    benchmark::DoNotOptimize(picture);
    times.push_back(ms(Clock::now() - t0));
    ++i;
  }
  percentiles(state, "encode", times);
  state.SetItemsProcessed(i);
}

void BM_Pipeline420(benchmark::State& state) { pipeline(state, false, 12'000'000); }
void BM_RawX265_420(benchmark::State& state) { rawEncoder(state, false, 12'000'000); }
void BM_Pipeline444(benchmark::State& state) { pipeline(state, true, 24'000'000); }
void BM_RawX265_444(benchmark::State& state) { rawEncoder(state, true, 24'000'000); }
BENCHMARK(BM_Pipeline420)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK(BM_RawX265_420)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK(BM_Pipeline444)->Unit(benchmark::kMillisecond)->Iterations(kFrames);
BENCHMARK(BM_RawX265_444)->Unit(benchmark::kMillisecond)->Iterations(kFrames);

// As the host runs it: this thread captures (a grab of the root) and converts while the
// encoder's own thread encodes, at most two frames in flight. The picture encoded is the
// sequence frame, so the encoder sees the moving desktop; the grab pays the capture cost.
void BM_PipelineOverlapped420(benchmark::State& state) {
  Screen* x = screen();
  if (!x->grabber) {
    state.SkipWithError("no Xvfb with MIT-SHM");
    return;
  }
  const auto& frames = bgraFrames();
  x->painter->put(frames[0], 0, 0);
  PixelConverter converter;
  auto encoder = VideoEncoder::make(W, H, 60, 12'000'000, true, false);
  std::mutex m;
  std::condition_variable cv;
  int inFlight = 0;
  std::uint64_t i = 0;
  for (auto _ : state) {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return inFlight < 2; });
      ++inFlight;
    }
    auto grabbed = x->grabber->grab();
    benchmark::DoNotOptimize(grabbed);
    grabbed = {};
    auto picture = converter.convertTo(frames[i % kFrames], PixelFormat::i420, 1.0);
    (*encoder)->encode(*picture, i * 16'666'667, false, [&](std::optional<VideoEncoder::Frame>) {
      std::lock_guard lock(m);
      --inFlight;
      cv.notify_all();
    });
    ++i;
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return inFlight == 0; });
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}
BENCHMARK(BM_PipelineOverlapped420)->Unit(benchmark::kMillisecond)->Iterations(kFrames)->UseRealTime();

// Payloads of the sequence at 12 Mbit/s, made once.
const std::vector<Bytes>& packets() {
  static const std::vector<Bytes> p = [] {
    std::vector<Bytes> out;
    auto encoder = VideoEncoder::make(W, H, 60, 12'000'000, true, false);
    std::uint64_t i = 0;
    for (const PixelBuffer& b : bgraFrames()) {
      out.push_back(encodeNow(**encoder, b, i++)->data);
    }
    return out;
  }();
  return p;
}

// Decodes the packets in turn, one per iteration; returns each decode's time in ms.
std::vector<double> timeDecodes(benchmark::State& state) {
  const auto& p = packets();
  VideoDecoder decoder([](PixelBuffer b, std::uint64_t) { benchmark::DoNotOptimize(b); });
  std::vector<double> times;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    decoder.decode(p[i % p.size()], i);
    times.push_back(ms(Clock::now() - t0));
    ++i;
  }
  return times;
}

void BM_Decode(benchmark::State& state) {
  const std::vector<double> times = timeDecodes(state);
  percentiles(state, "decode", times);
  state.SetItemsProcessed(static_cast<std::int64_t>(times.size()));
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->Iterations(kFrames);

// The decoder's 95th percentile as a rate (1 / p95), so that "p95 at most 5 ms" reads as a
// figure of at least 200.
void BM_DecodeP95(benchmark::State& state) {
  std::vector<double> times = timeDecodes(state);
  std::sort(times.begin(), times.end());
  const double p95 = times[std::min(times.size() - 1, static_cast<std::size_t>(0.95 * times.size()))];
  state.counters["p95_ms"] = p95;
  state.counters["items_per_second"] = 1000.0 / p95;
}
BENCHMARK(BM_DecodeP95)->Unit(benchmark::kMillisecond)->Iterations(kFrames);

// The platform session alone: libavcodec and swscale on the same bodies.
void BM_BareDecode(benchmark::State& state) {
  const auto& p = packets();
  std::vector<Bytes> bodies;
  std::vector<Bytes> sets;
  for (const Bytes& packet : p) {
    auto u = FramePayload::unpack(packet);
    if (sets.empty()) {
      sets = u->parameterSets;
    }
    bodies.push_back(u->body);
  }
  auto session = HevcDecoderSession::open(*HevcFormat::hvcC(sets));
  std::vector<double> times;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    session->decode(bodies[i % bodies.size()], static_cast<std::int64_t>(i),
                    [](PixelBuffer b, std::int64_t) { benchmark::DoNotOptimize(b); });
    times.push_back(ms(Clock::now() - t0));
    ++i;
  }
  percentiles(state, "decode", times);
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}
BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond)->Iterations(kFrames);

void converterBench(benchmark::State& state, bool chroma444, double scale) {
  const auto& frames = bgraFrames();
  PixelConverter converter;
  std::size_t i = 0;
  for (auto _ : state) {
    auto out = converter.convert(frames[i % 60], chroma444, scale);
    benchmark::DoNotOptimize(out);
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}

void scalerBench(benchmark::State& state, PixelFormat format, double scale) {
  const auto& frames = bgraFrames();
  const auto [w, h] = PixelConverter::targetSize(W, H, scale);
  Scaler scaler;
  PixelPool pool(format, w, h);
  std::size_t i = 0;
  for (auto _ : state) {
    PixelBuffer out = pool.take();
    scaler.convert(frames[i % 60], out);
    benchmark::DoNotOptimize(out);
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}

void BM_Convert444(benchmark::State& state) { converterBench(state, true, 1.0); }
void BM_Scale444(benchmark::State& state) { scalerBench(state, PixelFormat::i444, 1.0); }
void BM_ConvertHalf(benchmark::State& state) { converterBench(state, false, 0.5); }
void BM_ScaleHalf(benchmark::State& state) { scalerBench(state, PixelFormat::bgra, 0.5); }
// Real time: the conversion runs on swscale's threads, so the calling thread's CPU time
// leaves most of the work out.
BENCHMARK(BM_Convert444)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Scale444)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

// Recorded, no goal: the bit rate produced over 5 s of input against the target, with the
// input at 60 and at 30 frames per second (every other frame) into an encoder made for 60.
void BM_ProducedBitrate(benchmark::State& state) {
  const int target = static_cast<int>(state.range(0));
  const int inputFps = static_cast<int>(state.range(1));
  const auto& frames = bgraFrames();
  double produced = 0;
  for (auto _ : state) {
    auto encoder = VideoEncoder::make(W, H, 60, target, true, false);
    std::size_t bytes = 0;
    const int step = 60 / inputFps;
    for (int i = 0; i < kFrames; i += step) {
      bytes += encodeNow(**encoder, frames[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i) * 16'666'667)->data.size();
    }
    produced = static_cast<double>(bytes) * 8 / 5.0;
  }
  state.counters["target_bps"] = target;
  state.counters["produced_bps"] = produced;
  state.counters["produced_over_target"] = produced / target;
}
BENCHMARK(BM_ProducedBitrate)
    ->Args({2'000'000, 60})->Args({2'000'000, 30})
    ->Args({12'000'000, 60})->Args({12'000'000, 30})
    ->Args({40'000'000, 60})->Args({40'000'000, 30})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

// Recorded: bytes per frame in the half second after a change from 12 to 3 Mbit/s.
void BM_BitrateDrop(benchmark::State& state) {
  const auto& frames = bgraFrames();
  double before = 0, after = 0;
  for (auto _ : state) {
    auto encoder = VideoEncoder::make(W, H, 60, 12'000'000, true, false);
    std::size_t b = 0, a = 0;
    for (int i = 0; i < 60; ++i) {
      b += encodeNow(**encoder, frames[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i))->data.size();
    }
    (*encoder)->setBitrate(3'000'000);
    for (int i = 60; i < 90; ++i) {
      a += encodeNow(**encoder, frames[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i))->data.size();
    }
    before = static_cast<double>(b) / 60;
    after = static_cast<double>(a) / 30;
  }
  state.counters["bytes_per_frame_before"] = before;
  state.counters["bytes_per_frame_after"] = after;
}
BENCHMARK(BM_BitrateDrop)->Iterations(1)->Unit(benchmark::kMillisecond);

// A screen that changes fully each frame: the practice desktop under grain that is new in every
// frame (a window of a fixed noise field at an offset far beyond motion search), so every
// picture needs its rate. The grain's strength decides how much rate the content can use.
class BusyScreen {
 public:
  BusyScreen() : field_(static_cast<std::size_t>(kField) * kField) {
    std::uint32_t seed = 20261231;
    for (auto& v : field_) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<std::int8_t>(static_cast<int>(seed >> 24) % (2 * kGrain + 1) - kGrain);
    }
  }
  PixelBuffer frame(std::uint64_t i) {
    PixelBuffer b = pool_.take();
    paintSyntheticDesktop(b, i);
    std::uint32_t h = static_cast<std::uint32_t>(i) * 0x9E3779B9u;
    h ^= h >> 15;
    const int ox = static_cast<int>(h % (kField - W));
    const int oy = static_cast<int>((h >> 11) % (kField - H));
    for (int y = 0; y < H; ++y) {
      std::uint8_t* row = b.plane(0) + static_cast<std::ptrdiff_t>(y) * b.stride(0);
      const std::int8_t* grain = field_.data() + static_cast<std::ptrdiff_t>(y + oy) * kField + ox;
      for (int x = 0; x < W; ++x) {
        const int g = grain[x];
        for (int c = 0; c < 3; ++c) row[4 * x + c] = static_cast<std::uint8_t>(std::clamp(row[4 * x + c] + g, 0, 255));
      }
    }
    return b;
  }

 private:
  static constexpr int kField = 4096;
  static constexpr int kGrain = 6;
  std::vector<std::int8_t> field_;
  PixelPool pool_{PixelFormat::bgra, W, H};
};

BusyScreen& busyScreen() {
  static BusyScreen s;
  return s;
}

// Encodes frames [from, to) of the busy screen at 60 per second; their bytes and key frames.
struct Produced {
  std::size_t bytes = 0;
  int keyframes = 0;
};
Produced encodeBusy(VideoEncoder& e, std::uint64_t from, std::uint64_t to) {
  Produced p;
  for (std::uint64_t i = from; i < to; ++i) {
    auto f = encodeNow(e, busyScreen().frame(i), i * 16'666'667);
    if (!f) continue;
    p.bytes += f->data.size();
    p.keyframes += f->keyframe ? 1 : 0;
  }
  return p;
}

// The rate produced over 5 s of the busy screen against the target, after a second to settle;
// reported as the figure.
void BM_RateSteady(benchmark::State& state) {
  const int target = static_cast<int>(state.range(0));
  double ratio = 0;
  for (auto _ : state) {
    auto encoder = VideoEncoder::make(W, H, 60, target, true, false);
    encodeBusy(**encoder, 0, 60);
    const Produced p = encodeBusy(**encoder, 60, 360);
    ratio = static_cast<double>(p.bytes) * 8 / 5.0 / target;
  }
  state.counters["target_bps"] = target;
  state.counters["items_per_second"] = ratio;
}
BENCHMARK(BM_RateSteady)->Arg(2'000'000)->Arg(12'000'000)->Arg(40'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Ten cuts to 0.6 × and ten raises back, half a second apart, from 12 Mbit/s: the key frames
// after the first are the figure.
void BM_RateCutKeyframes(benchmark::State& state) {
  int extra = 0;
  for (auto _ : state) {
    auto encoder = VideoEncoder::make(W, H, 60, 12'000'000, true, false);
    int keyframes = encodeBusy(**encoder, 0, 30).keyframes;
    std::uint64_t i = 30;
    for (int n = 0; n < 10; ++n) {
      (*encoder)->setBitrate(7'200'000);
      keyframes += encodeBusy(**encoder, i, i + 30).keyframes;
      (*encoder)->setBitrate(12'000'000);
      keyframes += encodeBusy(**encoder, i + 30, i + 60).keyframes;
      i += 60;
    }
    extra = keyframes - 1;
  }
  state.counters["items_per_second"] = extra;
}
BENCHMARK(BM_RateCutKeyframes)->Iterations(1)->Unit(benchmark::kMillisecond);

// After two settled seconds at 12 Mbit/s a cut to 0.6 ×: the rate produced over the next
// second against the new target is the figure.
void BM_RateCutSettle(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) {
    auto encoder = VideoEncoder::make(W, H, 60, 12'000'000, true, false);
    encodeBusy(**encoder, 0, 120);
    (*encoder)->setBitrate(7'200'000);
    const Produced p = encodeBusy(**encoder, 120, 180);
    ratio = static_cast<double>(p.bytes) * 8 / 7'200'000.0;
    state.counters["keyframes"] = p.keyframes;
  }
  state.counters["items_per_second"] = ratio;
}
BENCHMARK(BM_RateCutSettle)->Iterations(1)->Unit(benchmark::kMillisecond);

// Recorded: a forced key frame's size and time at 12 Mbit/s.
void BM_KeyFrame(benchmark::State& state) {
  const auto& frames = bgraFrames();
  auto encoder = VideoEncoder::make(W, H, 60, 12'000'000, true, false);
  std::size_t bytes = 0;
  std::uint64_t i = 0;
  for (auto _ : state) {
    bytes = encodeNow(**encoder, frames[i % kFrames], i, true)->data.size();
    ++i;
  }
  state.counters["key_frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_KeyFrame)->Unit(benchmark::kMillisecond)->Iterations(30);

// Recorded: pack and unpack of a key frame payload.
void BM_PackUnpack(benchmark::State& state) {
  const auto u = FramePayload::unpack(packets()[0]);
  for (auto _ : state) {
    Bytes packed = FramePayload::pack(u->parameterSets, u->body);
    auto back = FramePayload::unpack(packed);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(packets()[0].size()));
}
BENCHMARK(BM_PackUnpack)->Unit(benchmark::kMicrosecond);

}  // namespace
