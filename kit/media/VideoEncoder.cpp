/*
 * Runs an HEVC session on one worker thread that takes encode and bitrate jobs from a queue in
 * call order. Callers only push; the worker encodes, packs the frame payload and runs the
 * completion. The current parameter sets are cached and go out with key frames. At destruction the
 * job in hand finishes and the queued encodes complete with nothing.
 */
#include "kit/media/VideoEncoder.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "kit/media/FramePayload.hpp"
#include "kit/media/HevcFormat.hpp"
#include "platform/video/HevcEncoderSession.hpp"

namespace qx {
namespace {

constexpr std::uint64_t ptsModulus = 0x7FFFFFFFFFFFFFFFull;  // 2^63 - 1

using Clock = std::chrono::steady_clock;

class SoftwareEncoder final : public VideoEncoder {
 public:
  SoftwareEncoder(std::unique_ptr<HevcEncoderSession> session, bool chroma444)
      : session_(std::move(session)), chroma444_(chroma444) {
    // Done before the worker starts, since sets_ has no lock and belongs to the worker from then
    // on.
    refreshSets();
    worker_ = std::thread([this] { run(); });
  }

  // Waits for the worker, so the encoder must not be destroyed from inside a completion: the
  // thread would be joining itself.
  ~SoftwareEncoder() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
  }

  int width() const override { return session_->width(); }
  int height() const override { return session_->height(); }
  bool chroma444() const override { return chroma444_; }

  void setBitrate(int bitsPerSecond) override { push(BitrateJob{bitsPerSecond}); }

  void encode(PixelBuffer buffer, std::uint64_t captureNs, bool forceKeyframe, Completion completion) override {
    // The time is taken here so that encodeMs includes the wait in the queue.
    push(EncodeJob{std::move(buffer), captureNs, forceKeyframe, std::move(completion), Clock::now()});
  }

 private:
  struct EncodeJob {
    PixelBuffer buffer;
    std::uint64_t captureNs;
    bool forceKeyframe;
    Completion completion;
    Clock::time_point called;
  };
  struct BitrateJob {
    int bitsPerSecond;
  };
  using Job = std::variant<EncodeJob, BitrateJob>;

  void push(Job job) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        return;
      }
    }
    // Reached once stopping_ is set, for example when a completion calls encode() during shutdown.
    // The mutex is free again, so the completion may call in.
    if (auto* e = std::get_if<EncodeJob>(&job); e != nullptr && e->completion) {
      e->completion(std::nullopt);
    }
  }

  void run() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Stopping wins over waiting jobs; they are ended after the loop.
        if (stopping_) {
          break;
        }
        // Taken out under the lock and worked on without it, so push() need not wait for an
        // encode.
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (auto* b = std::get_if<BitrateJob>(&job)) {
        session_->setBitrate(b->bitsPerSecond);
      } else {
        auto& e = std::get<EncodeJob>(job);
        std::optional<Frame> frame = encodeOne(e);
        if (e.completion) {
          e.completion(std::move(frame));
        }
      }
    }
    // Jobs still queued at destruction end with nothing, each once.
    std::deque<Job> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(jobs_);
    }
    for (Job& job : left) {
      if (auto* e = std::get_if<EncodeJob>(&job); e != nullptr && e->completion) {
        e->buffer = PixelBuffer();
        e->completion(std::nullopt);
      }
    }
  }

  void refreshSets() {
    sets_.clear();
    for (const auto& s : session_->parameterSets()) {
      sets_.emplace_back(s.begin(), s.end());
    }
    // Sets past these limits make key frames complete with nothing; other frames still go out.
    setsUsable_ = sets_.size() <= 255;
    for (const Bytes& s : sets_) {
      setsUsable_ = setsUsable_ && s.size() <= 65535;
    }
    auto record = HevcFormat::hvcC(sets_);
    // Byte 16 of an hvcC record holds the chroma format in its low two bits, 3 for 4:4:4; 0xFD
    // gives 1, which is 4:2:0. The size check covers that index.
    setsAre444_ = record && record->size() >= 17 && ((*record)[16] & 3) == 3;
  }

  std::optional<Frame> encodeOne(EncodeJob& e) {
    const PixelBuffer& b = e.buffer;
    if (b.empty() || b.width() != session_->width() || b.height() != session_->height()) {
      return std::nullopt;
    }
    auto picture = session_->encode(b, static_cast<std::int64_t>(e.captureNs % ptsModulus), e.forceKeyframe);
    e.buffer = PixelBuffer();  // the encoder has its own copy by now
    if (!picture) {
      return std::nullopt;
    }
    // Refreshed before packing, so the key frame carries the sets it was coded with.
    if (picture->setsChanged) {
      refreshSets();
    }
    Frame frame;
    frame.keyframe = picture->keyframe;
    frame.captureNs = e.captureNs;
    if (frame.keyframe) {
      if (!setsUsable_) {
        return std::nullopt;
      }
      frame.chroma444 = setsAre444_;
      frame.data = FramePayload::pack(sets_, picture->body);
    } else {
      frame.data = FramePayload::pack({}, picture->body);
    }
    frame.encodeMs = std::chrono::duration<double, std::milli>(Clock::now() - e.called).count();
    return frame;
  }

  std::unique_ptr<HevcEncoderSession> session_;
  const bool chroma444_;
  std::vector<Bytes> sets_;
  bool setsUsable_ = false;
  bool setsAre444_ = false;

  // Guards jobs_ and stopping_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::expected<std::unique_ptr<VideoEncoder>, VideoError> VideoEncoder::make(int width, int height, int fps, int bitrate,
                                                                            bool realTime, bool chroma444) {
  (void)realTime;
  HevcEncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  settings.bitrate = bitrate;
  settings.chroma444 = chroma444;
  auto session = HevcEncoderSession::open(settings);
  if (!session) {
    // An error code of 0 could read as success, so it is passed on as -1.
    return std::unexpected(VideoError::encoder(session.error() != 0 ? session.error() : -1));
  }
  return std::unique_ptr<VideoEncoder>(new SoftwareEncoder(std::move(*session), chroma444));
}

}  // namespace qx
