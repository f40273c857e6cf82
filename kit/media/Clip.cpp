#include "kit/media/Clip.hpp"

#include <algorithm>
#include <string>

#include "kit/protocol/Text.hpp"

namespace qx::Clip {

std::vector<ClipPiece> pieces(std::uint32_t id, std::string_view text) {
  const std::string kept = text.size() <= maxTextBytes ? std::string(text) : utf8Prefix(text, maxTextBytes);
  const std::size_t n = kept.size();
  const std::size_t count = n == 0 ? 1 : (n + pieceBytes - 1) / pieceBytes;
  std::vector<ClipPiece> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ClipPiece p;
    p.id = id;
    p.index = static_cast<std::uint16_t>(i);
    p.count = static_cast<std::uint16_t>(count);
    const std::size_t from = i * pieceBytes;
    const std::size_t to = std::min(n, from + pieceBytes);
    p.bytes.assign(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.begin() + static_cast<std::ptrdiff_t>(to));
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace qx::Clip
