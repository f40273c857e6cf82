// A sequence of frame payloads from a peer (each behind a 2-byte big-endian length) through one
// decoder. Whatever comes out is a BGRA picture within the pixel limit, with sane strides.
#include <cstdio>
#include <cstdlib>

#include "fuzz/Check.hpp"
#include "kit/media/VideoDecoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr int maxPixels = 1024 * 1024;
  int pictures = 0;
  qx::VideoDecoder decoder(
      [&](qx::PixelBuffer p, std::uint64_t ns) {
        CHECK(p.format() == qx::PixelFormat::bgra);
        CHECK(p.width() > 0 && p.height() > 0);
        CHECK(static_cast<long>(p.width()) * p.height() <= maxPixels);
        CHECK(p.stride(0) >= p.width() * 4);
        CHECK(ns < 1000);
        // Touch the last byte of the picture (the sanitizer checks the bounds).
        volatile std::uint8_t last = p.plane(0)[static_cast<std::ptrdiff_t>(p.height() - 1) * p.stride(0) + p.width() * 4 - 1];
        (void)last;
        ++pictures;
      },
      maxPixels);
  std::size_t pos = 0;
  std::uint64_t frame = 0;
  int decoded = 0;
  while (pos + 2 <= size && frame < 1000) {
    const std::size_t n = (std::size_t{data[pos]} << 8) | data[pos + 1];
    pos += 2;
    const std::size_t take = std::min(n, size - pos);
    decoded += decoder.decode(qx::ByteView(data + pos, take), frame++) ? 1 : 0;
    pos += take;
  }
  CHECK(decoded <= pictures);
  return 0;
}
