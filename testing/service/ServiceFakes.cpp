/*
 * Stands in for the device store, the screen and the video encoders, keeping everything in memory
 * and under the test's control. Pushed frames reach the handler on the caller's thread, while
 * encode calls become jobs that one worker thread runs in order. Tests can hold that worker,
 * inspect the recorded calls and wait for a number of finished jobs. Each fake guards its shared
 * lists with its own mutex and calls handlers and completions without holding it.
 */
#include "testing/service/ServiceFakes.hpp"

namespace qx::testing {

std::expected<std::vector<PairedDevice>, DeviceStoreError> MemoryDeviceStore::load() {
  // Counted before the failure switch is looked at, so failed loads are included; save counts the
  // same way.
  loads_++;
  if (failLoad_) return std::unexpected(DeviceStoreError{DeviceStoreUnreadable{}});
  std::lock_guard lock(mutex_);
  return devices_;
}

std::expected<void, DeviceStoreError> MemoryDeviceStore::save(const std::vector<PairedDevice>& devices) {
  saves_++;
  // A failed save leaves the stored devices as they were.
  if (failSave_) {
    FileError error;
    error.kind = FileError::Kind::writeFailed;
    error.path = "devices.json";
    error.error = 28;  // ENOSPC
    return std::unexpected(DeviceStoreError{error});
  }
  std::lock_guard lock(mutex_);
  devices_ = devices;
  return {};
}

std::vector<PairedDevice> MemoryDeviceStore::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

ScreenSource::FrameHandler FakeScreenSource::onFrame() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

void FakeScreenSource::setOnFrame(FrameHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<DisplayInfo> FakeScreenSource::displays() const {
  return {{1, "Built-in Display", 640, 360}, {2, "Studio Display", 320, 200}};
}

bool FakeScreenSource::push(std::uint64_t captureNs) {
  // Works on a copy taken under the lock, so the handler may itself call setOnFrame without
  // deadlock.
  FrameHandler handler = onFrame();
  if (!handler) return false;
  // The sizes match displays(): 320x200 for display 2, and 640x360 for any other value.
  const bool second = display_ == 2;
  handler(PixelBuffer::allocate(PixelFormat::bgra, second ? 320 : 640, second ? 200 : 360), captureNs);
  return true;
}

// Keeps a reference to its FakeEncoders, which must outlive it.
class FakeEncoders::Encoder final : public VideoEncoder {
 public:
  Encoder(FakeEncoders& owner, int width, int height, bool chroma444)
      : owner_(owner), width_(width), height_(height), chroma444_(chroma444) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool chroma444() const override { return chroma444_; }
  void setBitrate(int bitsPerSecond) override {
    std::lock_guard lock(owner_.mutex_);
    owner_.bitrates_.push_back(bitsPerSecond);
  }
  void encode(PixelBuffer buffer, std::uint64_t captureNs, bool forceKeyframe, Completion completion) override {
    {
      // Recorded at once, so calls() shows a frame even while the worker is held. The lock ends
      // before submit, which takes the same mutex.
      std::lock_guard lock(owner_.mutex_);
      owner_.calls_.push_back({buffer.width(), buffer.height(), captureNs, forceKeyframe, chroma444_});
    }
    // The switches are read now, not when the job runs, so changing them during a hold does not
    // affect frames already queued.
    const bool drop = owner_.drop.load();
    const bool chroma = chroma444_ && owner_.sharpWorks.load() && forceKeyframe;
    const std::size_t size = owner_.payloadBytes.load();
    owner_.submit([=, completion = std::move(completion)] {
      if (drop) {
        completion(std::nullopt);
        return;
      }
      Frame frame;
      // Every byte is the low byte of the capture time, so 0x1234 fills the payload with 0x34.
      frame.data.assign(size, static_cast<std::uint8_t>(captureNs & 0xFF));
      frame.keyframe = forceKeyframe;
      frame.captureNs = captureNs;
      frame.encodeMs = 1.5;
      frame.chroma444 = chroma;
      completion(std::move(frame));
    });
  }

 private:
  FakeEncoders& owner_;
  int width_;
  int height_;
  bool chroma444_;
};

FakeEncoders::FakeEncoders() : worker_([this] { run(); }) {}

// Ends a hold and lets the worker finish the queued jobs before joining it, so their completions
// still run.
FakeEncoders::~FakeEncoders() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    held_ = false;
  }
  wake_.notify_all();
  worker_.join();
}

std::function<std::expected<std::unique_ptr<VideoEncoder>, VideoError>(int, int, int, int, bool, bool)>
FakeEncoders::factory() {
  return [this](int width, int height, int fps, int bitrate, bool, bool chroma444)
             -> std::expected<std::unique_ptr<VideoEncoder>, VideoError> {
    // Read on each call, so a test can switch refusal on later; refused encoders do not appear in
    // made().
    if (refuse) return std::unexpected(VideoError::encoder(-1));
    {
      std::lock_guard lock(mutex_);
      made_.push_back({width, height, fps, bitrate, chroma444});
    }
    return std::unique_ptr<VideoEncoder>(new Encoder(*this, width, height, chroma444));
  };
}

void FakeEncoders::hold() {
  std::lock_guard lock(mutex_);
  // A job that is already running still finishes.
  held_ = true;
}

void FakeEncoders::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  wake_.notify_all();
}

void FakeEncoders::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void FakeEncoders::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || (!held_ && !jobs_.empty()); });
    if (jobs_.empty() && stopping_) return;
    if (jobs_.empty()) continue;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked because a completion may call encode again, which needs this mutex.
    lock.unlock();
    job();
    lock.lock();
    completed_++;
    completedChanged_.notify_all();
  }
}

std::vector<FakeEncoders::Call> FakeEncoders::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FakeEncoders::Made> FakeEncoders::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::vector<int> FakeEncoders::bitrates() const {
  std::lock_guard lock(mutex_);
  return bitrates_;
}

bool FakeEncoders::waitCompleted(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts jobs since construction, dropped frames included, each after its completion returned;
  // false means the timeout passed first.
  return completedChanged_.wait_for(lock, timeout, [&] { return completed_ >= count; });
}

}  // namespace qx::testing
