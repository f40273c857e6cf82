#include "kit/media/ClipReceiver.hpp"

#include "kit/protocol/Text.hpp"

namespace qx {

std::optional<std::string> ClipReceiver::receive(const ClipPiece& p) {
  if (finished_ && *finished_ == p.id) {
    return std::nullopt;  // a late copy of the transfer just completed
  }
  if (!id_ || *id_ != p.id) {
    id_ = p.id;  // a newer transfer replaces an incomplete one
    parts_.clear();
  }
  if (p.count > maxCount || p.index >= p.count) {
    return std::nullopt;  // never stored: an index past the count must not complete anything
  }
  parts_[p.index] = p.bytes;
  if (parts_.size() < p.count) {
    return std::nullopt;
  }
  Bytes joined;
  for (std::uint16_t i = 0; i < p.count; ++i) {
    auto it = parts_.find(i);
    if (it == parts_.end()) {
      return std::nullopt;
    }
    joined.insert(joined.end(), it->second.begin(), it->second.end());
  }
  finished_ = p.id;
  id_.reset();
  parts_.clear();
  return decodeUTF8(joined);
}

}  // namespace qx
