#pragma once
// One rung of the host's quality ladder: the encoder's bit rate, a frame-rate cap and a scale.
#include <cstdint>

namespace qx {

struct Ladder {
  std::int64_t bitrate = 12'000'000;  // bits per second
  int fps = 60;
  double scale = 1.0;

  Ladder() = default;
  Ladder(std::int64_t bitrate, int fps, double scale) : bitrate(bitrate), fps(fps), scale(scale) {}

  // The rung for a bit rate and the frame rate wanted at full quality.
  static Ladder forBitrate(std::int64_t bitrate, int fps);

  friend bool operator==(const Ladder&, const Ladder&) = default;
};

}  // namespace qx
