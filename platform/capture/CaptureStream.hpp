#pragma once
// The running capture of one monitor on its own thread "qx.capture": its own X connection,
// change detection through DAMAGE, the pointer and the XFixes cursor serial, at most one
// grab per 1/60 s, frames handed out zero-copy from a fixed pool of segments. Plain types
// only: no XCB type leaves this header.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/Monitor.hpp"
#include "platform/capture/ShmMode.hpp"
#include "platform/video/PixelBuffer.hpp"

namespace qx {

struct CaptureOptions {
  std::string display;  // empty: $DISPLAY
  int poolSize = 6;     // the host holds its last frame and two encodes; capture needs one free
  ShmMode shm = ShmMode::automatic;
  double minInterval = 1.0 / 60.0;
};

class CaptureStream {
 public:
  struct Callbacks {
    // After each (re)start: failed, the monitors listed and the one captured. Returning false
    // ends the stream (a newer start took over).
    std::function<bool(bool failed, const std::vector<Monitor>& monitors, std::uint32_t captured)> started;
    // Whether anyone takes frames now; no grab happens otherwise.
    std::function<bool()> wantsFrames;
    std::function<void(PixelBuffer, std::uint64_t captureNs)> frame;
    // The connection broke: reported once, then the stream ends.
    std::function<void()> lost;
  };

  // Starts the thread, which connects, lists, picks `wanted` (else the first monitor) and
  // reports through `started`.
  CaptureStream(CaptureOptions options, std::uint32_t wanted, Callbacks callbacks);
  // Stops the thread and waits for it (from the capture thread itself: lets it end alone).
  ~CaptureStream();
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  // SysV ids of the current segments (SysV mode), for tests.
  std::vector<int> sysvSegmentIds() const;

  struct Shared;  // the thread's state, kept alive by the thread itself

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The monitors of a display through a short-lived connection; nothing when no server answers.
std::optional<std::vector<Monitor>> queryMonitors(const std::string& display);

}  // namespace qx
