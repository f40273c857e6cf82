#pragma once
// Where applied input leaves the protocol on the host: the real injector, the test-mode log, or
// the pause gate in front of either. Implementations guard their own state.
#include <cstdint>
#include <optional>
#include <string>

#include "kit/protocol/InputEvent.hpp"

namespace qx {

class InputSink {
 public:
  virtual ~InputSink() = default;

  // Relative pointer motion in points.
  virtual void move(double dx, double dy) = 0;
  // Relative scroll in points, with the phase of the gesture.
  virtual void scroll(double dx, double dy, ScrollPhase phase) = 0;
  virtual void apply(const InputEvent& event) = 0;
  // Let go of every button and key the sink holds down.
  virtual void releaseAll() = 0;
  virtual void setClipboard(const std::string& text) = 0;
  virtual std::optional<std::string> clipboardText() = 0;
  // The display that pointerAt positions and the pointer belong to.
  virtual void setDisplay(std::uint32_t id) = 0;
  // Events that arrived together: calls up to the matching endBatch() may hold what they post
  // and send it all at that end. Pairs nest.
  virtual void beginBatch() {}
  virtual void endBatch() {}

 protected:
  InputSink() = default;
  InputSink(const InputSink&) = default;
  InputSink& operator=(const InputSink&) = default;
};

}  // namespace qx
