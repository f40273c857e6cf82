#pragma once
// The receiving half of clipboard transfers for one session: collects the pieces of the newest
// transfer and gives back its text once every piece is there. Not thread-safe.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/ControlMessage.hpp"

namespace qx {

class ClipReceiver {
 public:
  static constexpr std::uint16_t maxCount = 263;

  // The completed text (invalid UTF-8 replaced by U+FFFD) when this piece completes its
  // transfer; nothing otherwise.
  std::optional<std::string> receive(const ClipPiece& piece);

  const std::optional<std::uint32_t>& id() const { return id_; }
  const std::optional<std::uint32_t>& finished() const { return finished_; }
  std::size_t partCount() const { return parts_.size(); }

 private:
  std::optional<std::uint32_t> id_;
  std::map<std::uint16_t, Bytes> parts_;
  std::optional<std::uint32_t> finished_;
};

}  // namespace qx
