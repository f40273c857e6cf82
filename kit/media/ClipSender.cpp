#include "kit/media/ClipSender.hpp"

#include "kit/media/Clip.hpp"
#include "kit/protocol/Hex.hpp"

namespace qx {
namespace {

std::uint32_t randomStartID() {
  while (true) {
    const Bytes b = randomBytes(4);
    const std::uint32_t v = (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]) &
                            0x7FFFFFFFu;
    if (v != 0x7FFFFFFFu) {
      return v + 1;  // 1 ... 2^31 - 1, each equally likely
    }
  }
}

}  // namespace

ClipSender::ClipSender() : nextID_(randomStartID()) {}

std::vector<ClipPiece> ClipSender::send(std::string_view text, double now) {
  nextID_ += 1;  // wraps from 2^32 - 1 to 0
  std::vector<ClipPiece> pieces = Clip::pieces(nextID_, text);
  pending_ = Pending{nextID_, pieces, now, 1};
  return pieces;
}

void ClipSender::acknowledge(std::uint32_t id) {
  if (pending_ && pending_->id == id) {
    pending_.reset();
  }
}

std::vector<ClipPiece> ClipSender::due(double now) {
  if (!pending_ || now - pending_->last < 0.3) {
    return {};
  }
  if (pending_->tries <= 4) {
    pending_->last = now;
    pending_->tries += 1;
    return pending_->pieces;
  }
  pending_.reset();
  return {};
}

}  // namespace qx
