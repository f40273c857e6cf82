#pragma once
// A QR code of exactly the given bytes (8-bit mode, correction level M, the smallest version).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qx {

struct QrMatrix {
  int width = 0;                  // modules per side: 21 + 4 (version - 1)
  std::vector<bool> dark;         // row by row
  bool at(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};

// Absent when the bytes do not fit (past version 40) or the encoder fails.
std::optional<QrMatrix> qrCode(std::string_view bytes);

}  // namespace qx
