#pragma once
// The host's real screen: one X11 monitor captured on the thread "qx.capture". Every start
// that is not superseded ends with one onFailure call (true when it failed). At most one
// capture stream runs, the newest start's; once stop() has returned no new frame is delivered.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/media/ScreenSource.hpp"
#include "platform/capture/ShmMode.hpp"

namespace qx {

class CaptureSource final : public ScreenSource {
 public:
  using FailureHandler = std::function<void(bool failed)>;

  struct Options {
    std::string display;  // empty: $DISPLAY
    ShmMode shm = ShmMode::automatic;
    int poolSize = 6;
  };

  CaptureSource() : CaptureSource(Options{}) {}
  // Reads the main display (the primary monitor, else the first; 0 when no server answers).
  explicit CaptureSource(Options options);
  ~CaptureSource() override;
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  FrameHandler onFrame() const override;
  void setOnFrame(FrameHandler handler) override;
  FailureHandler onFailure() const;
  void setOnFailure(FailureHandler handler);

  void start() override;
  void stop() override;
  std::vector<DisplayInfo> displays() const override;
  std::uint32_t display() const override;
  void setDisplay(std::uint32_t id) override;

  bool running() const;
  // SysV ids of the running stream's segments (SysV mode), for tests.
  std::vector<int> sysvSegmentIds() const;

  struct Core;  // shared with the stream's callbacks, which hold it weakly

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace qx
