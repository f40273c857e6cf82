#pragma once
// The practice screen's picture: a flat desktop with rows of small text-like marks (some
// coloured) and a window that moves a few pixels per frame with its own text scrolling inside.
// Deterministic in the frame number, so tests and benchmarks draw the same frames.
#include <cstdint>

#include "platform/video/PixelBuffer.hpp"

namespace qx {

// Draws frame `frame` into a BGRA buffer (any size; other formats are left alone).
void paintSyntheticDesktop(const PixelBuffer& buffer, std::uint64_t frame);

}  // namespace qx
