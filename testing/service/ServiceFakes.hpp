#pragma once
// Small stand-ins for the host service's store, screen source and encoder.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/media/ScreenSource.hpp"
#include "kit/media/VideoEncoder.hpp"
#include "kit/security/PairedDeviceStore.hpp"

namespace qx::testing {

// Devices in memory; load and save fail on demand; saves are counted.
class MemoryDeviceStore final : public DeviceStore {
 public:
  explicit MemoryDeviceStore(std::vector<PairedDevice> devices = {}) : devices_(std::move(devices)) {}

  std::expected<std::vector<PairedDevice>, DeviceStoreError> load() override;
  std::expected<void, DeviceStoreError> save(const std::vector<PairedDevice>& devices) override;

  void failLoad(bool fail) { failLoad_ = fail; }
  void failSave(bool fail) { failSave_ = fail; }
  int saves() const { return saves_; }
  int loads() const { return loads_; }
  std::vector<PairedDevice> devices() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PairedDevice> devices_;
  std::atomic<bool> failLoad_{false};
  std::atomic<bool> failSave_{false};
  std::atomic<int> saves_{0};
  std::atomic<int> loads_{0};
};

// Two displays (1: 640 x 360, 2: 320 x 200); frames are pushed by the test from its own thread.
class FakeScreenSource final : public ScreenSource {
 public:
  FrameHandler onFrame() const override;
  void setOnFrame(FrameHandler handler) override;
  void start() override { starts_++; running_ = true; }
  void stop() override { stops_++; running_ = false; }
  std::vector<DisplayInfo> displays() const override;
  std::uint32_t display() const override { return display_; }
  void setDisplay(std::uint32_t id) override { display_ = id; }

  // Calls the handler (if any) with a BGRA buffer of the current display's size.
  bool push(std::uint64_t captureNs);
  bool running() const { return running_; }
  int starts() const { return starts_; }
  int stops() const { return stops_; }

 private:
  mutable std::mutex mutex_;
  FrameHandler handler_;
  std::atomic<bool> running_{false};
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};
  std::atomic<std::uint32_t> display_{1};
};

// Encoders that complete on a worker thread with a payload of a chosen size: keyframe when
// forced, chroma444 when asked for and `sharpWorks` holds. The factory can refuse, and encodes
// can be dropped (completed with nothing) or held until released.
class FakeEncoders {
 public:
  struct Call {
    int width = 0;
    int height = 0;
    std::uint64_t captureNs = 0;
    bool forceKeyframe = false;
    bool chroma444 = false;
  };
  struct Made {
    int width = 0;
    int height = 0;
    int fps = 0;
    int bitrate = 0;
    bool chroma444 = false;
  };

  FakeEncoders();
  ~FakeEncoders();
  FakeEncoders(const FakeEncoders&) = delete;
  FakeEncoders& operator=(const FakeEncoders&) = delete;

  // For HostService::Config::makeEncoder; the encoders it makes must not outlive this object.
  std::function<std::expected<std::unique_ptr<VideoEncoder>, VideoError>(int, int, int, int, bool, bool)> factory();

  std::atomic<std::size_t> payloadBytes{4000};
  std::atomic<bool> refuse{false};
  std::atomic<bool> drop{false};
  std::atomic<bool> sharpWorks{true};
  // While held, completions wait until release().
  void hold();
  void release();

  std::vector<Call> calls() const;
  std::vector<Made> made() const;
  std::vector<int> bitrates() const;
  // Waits (bounded) until this many encodes have completed.
  bool waitCompleted(std::size_t count, std::chrono::milliseconds timeout);

 private:
  class Encoder;
  void submit(std::function<void()> job);
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool held_ = false;
  bool stopping_ = false;
  std::vector<Call> calls_;
  std::vector<Made> made_;
  std::vector<int> bitrates_;
  std::size_t completed_ = 0;
  std::condition_variable completedChanged_;
  std::thread worker_;
};

}  // namespace qx::testing
