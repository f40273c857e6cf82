#pragma once
// Cutting clipboard text into the numbered pieces of one transfer.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kit/protocol/ControlMessage.hpp"

namespace qx::Clip {

// The most UTF-8 bytes of text one transfer carries.
inline constexpr std::size_t maxTextBytes = 262'144;
inline constexpr std::size_t pieceBytes = 1000;

// The text cut after its last whole character within maxTextBytes, in pieces of 1000 bytes
// (one empty piece for the empty text).
std::vector<ClipPiece> pieces(std::uint32_t id, std::string_view text);

}  // namespace qx::Clip
