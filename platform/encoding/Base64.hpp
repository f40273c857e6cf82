#pragma once
// Base64 with the standard alphabet and padding. Decoding is strict: one canonical text per
// byte string, so a stored value cannot have two spellings.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

std::string base64Encode(std::span<const std::uint8_t> bytes);

// Absent for a character outside the alphabet (white space included), a length that is not a
// multiple of 4, misplaced or excess '=', or non-zero bits left over in the last group.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace qx
