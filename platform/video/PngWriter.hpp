#pragma once
// BGRA pictures as PNG files (8-bit RGB; the alpha of a screen picture carries nothing) through
// libavcodec's PNG encoder. One writer keeps its encoder for one picture size and is used from
// one thread at a time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/video/PixelBuffer.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qx {

class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // The PNG file's bytes. An error text for a picture that is not BGRA, is empty, or that the
  // encoder refuses.
  std::expected<std::vector<std::uint8_t>, std::string> encode(const PixelBuffer& bgra);
  // Encodes, writes a temporary file beside path and renames it over path, so a reader never
  // sees half a file.
  std::expected<void, std::string> write(const PixelBuffer& bgra, const std::filesystem::path& path);

 private:
  bool prepare(int width, int height);
  void release();

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace qx
