#pragma once
// Reading what qx-controller writes: its standard output and its snapshots.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/video/PixelBuffer.hpp"
#include "testing/Process.hpp"

namespace qx::testing {

// Standard output as JSON values, one a line; lines that are not JSON are skipped.
inline std::vector<nlohmann::json> jsonLines(const std::string& out) {
  std::vector<nlohmann::json> all;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) all.push_back(j);
  }
  return all;
}

// A PNG read back as BGRA through ffmpeg; empty when that fails.
inline PixelBuffer readPng(const std::string& ffmpeg, const std::string& path, int width, int height) {
  ProcessOptions run;
  run.argv = {ffmpeg, "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "bgra", "-"};
  const auto result = runProcess(run, std::chrono::seconds(30));
  if (!result.ok() || result.out.size() != static_cast<std::size_t>(width) * height * 4) return {};
  auto picture = PixelBuffer::allocate(PixelFormat::bgra, width, height);
  for (int y = 0; y < height; ++y) {
    std::memcpy(picture.plane(0) + static_cast<std::ptrdiff_t>(y) * picture.stride(0),
                result.out.data() + static_cast<std::ptrdiff_t>(y) * width * 4, static_cast<std::size_t>(width) * 4);
  }
  return picture;
}

}  // namespace qx::testing
