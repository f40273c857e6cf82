#pragma once
// Hexadecimal text and secure random bytes.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/protocol/Bytes.hpp"

namespace qx {

// Lower-case, two digits per byte, no separators.
std::string hexString(std::span<const std::uint8_t> bytes);

// Strict: an even number of hexadecimal digits (either case), nothing else. Empty gives empty.
std::optional<Bytes> hexData(std::string_view text);

// From the kernel's secure random source (getrandom).
Bytes randomBytes(std::size_t count);

// hexString of randomBytes(byteCount): 2 × byteCount characters.
std::string randomHex(std::size_t byteCount);

}  // namespace qx
