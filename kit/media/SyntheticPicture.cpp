#include "kit/media/SyntheticPicture.hpp"

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

constexpr std::uint32_t background = 0xFF2E5A88;
constexpr std::uint32_t paper = 0xFFF4F4F4;
constexpr std::uint32_t ink = 0xFF101010;
constexpr std::uint32_t red = 0xFFD01818;
constexpr std::uint32_t blue = 0xFF1838D0;
constexpr std::uint32_t green = 0xFF108A20;
constexpr std::uint32_t window = 0xFFFFFFFF;
constexpr std::uint32_t titleBar = 0xFF3060C0;

constexpr int glyphW = 5;
constexpr int glyphH = 7;
constexpr int advance = glyphW + 1;
constexpr int lineHeight = 12;

struct Canvas {
  std::uint8_t* base;
  int stride;
  int width;
  int height;

  std::uint32_t* row(int y) const { return reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * stride); }

  void fill(int x0, int y0, int x1, int y1, std::uint32_t colour) const {
    x0 = std::clamp(x0, 0, width);
    x1 = std::clamp(x1, 0, width);
    y0 = std::clamp(y0, 0, height);
    y1 = std::clamp(y1, 0, height);
    for (int y = y0; y < y1; ++y) {
      std::fill(row(y) + x0, row(y) + x1, colour);
    }
  }
};

std::uint32_t mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

// Rows of words of glyph-like marks inside a clip rectangle; `line0` is the text line drawn at
// the top, `shift` moves the text up by that many pixels (scrolling).
void text(const Canvas& c, int x0, int y0, int x1, int y1, std::uint32_t seed, int firstLine, int shift) {
  const int lines = (y1 - y0 + shift) / lineHeight + 2;
  for (int l = 0; l < lines; ++l) {
    const int line = firstLine + l;
    const int top = y0 + l * lineHeight - shift + 3;
    int x = x0 + 4;
    int word = 0;
    while (x + glyphW < x1) {
      const std::uint32_t wh = mix(seed * 977u + static_cast<std::uint32_t>(line) * 131u + static_cast<std::uint32_t>(word));
      const int letters = 2 + static_cast<int>(wh % 6);
      const std::uint32_t colour = wh % 11 == 0 ? red : wh % 13 == 0 ? blue : wh % 17 == 0 ? green : ink;
      for (int g = 0; g < letters && x + glyphW < x1; ++g, x += advance) {
        const std::uint32_t bits = mix(wh + static_cast<std::uint32_t>(g) * 7919u) | 0x21u;
        for (int gy = 0; gy < glyphH; ++gy) {
          const int y = top + gy;
          if (y < y0 || y >= y1 || y < 0 || y >= c.height) {
            continue;
          }
          std::uint32_t* r = c.row(y);
          for (int gx = 0; gx < glyphW; ++gx) {
            if (((bits >> ((gy * glyphW + gx) % 32)) & 1u) != 0 && x + gx >= 0 && x + gx < c.width) {
              r[x + gx] = colour;
            }
          }
        }
      }
      x += advance * 2;
      ++word;
    }
  }
}

int bounce(std::uint64_t travel, int span) {
  if (span <= 0) {
    return 0;
  }
  const std::uint64_t period = static_cast<std::uint64_t>(span) * 2;
  const int p = static_cast<int>(travel % period);
  return p <= span ? p : static_cast<int>(period) - p;
}

}  // namespace

void paintSyntheticDesktop(const PixelBuffer& buffer, std::uint64_t frame) {
  if (buffer.empty() || buffer.format() != PixelFormat::bgra) {
    return;
  }
  const Canvas c{buffer.plane(0), buffer.stride(0), buffer.width(), buffer.height()};
  const int w = c.width;
  const int h = c.height;
  c.fill(0, 0, w, h, background);

  // A still document on the desktop.
  const int px0 = w / 16, py0 = h / 12, px1 = w / 2, py1 = h - h / 12;
  c.fill(px0, py0, px1, py1, paper);
  text(c, px0, py0, px1, py1, 1, 0, 0);

  // The moving window, its text scrolling one pixel per frame.
  const int ww = std::max(16, w / 3);
  const int wh = std::max(16, h / 3);
  const int wx = bounce(frame * 4, w - ww);
  const int wy = bounce(frame * 2, h - wh);
  c.fill(wx, wy, wx + ww, wy + wh, window);
  const int bar = std::min(8, wh / 4);
  c.fill(wx, wy, wx + ww, wy + bar, titleBar);
  const int scroll = static_cast<int>(frame % static_cast<std::uint64_t>(lineHeight));
  const int firstLine = static_cast<int>((frame / lineHeight) % 100000);
  text(c, wx, wy + bar, wx + ww, wy + wh, 2, firstLine, scroll);
}

}  // namespace qx
