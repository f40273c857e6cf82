#pragma once
// A source of screen frames: the real X11 capture or the practice screen. The service sets the
// frame handler, starts and stops the source, lists its displays and picks one.
#include <cstdint>
#include <functional>
#include <vector>

#include "kit/protocol/State.hpp"
#include "platform/video/PixelBuffer.hpp"

namespace qx {

class ScreenSource {
 public:
  // Called on the source's own thread with each frame and its capture time (steady-clock ns).
  using FrameHandler = std::function<void(PixelBuffer, std::uint64_t)>;

  virtual ~ScreenSource() = default;

  virtual FrameHandler onFrame() const = 0;
  // An empty handler drops frames; the handler held before is released.
  virtual void setOnFrame(FrameHandler handler) = 0;

  virtual void start() = 0;
  virtual void stop() = 0;

  virtual std::vector<DisplayInfo> displays() const = 0;
  virtual std::uint32_t display() const = 0;
  // Switches the captured display while running; only records the choice while stopped.
  virtual void setDisplay(std::uint32_t id) = 0;
};

}  // namespace qx
