#pragma once
// The older digests that STUN and TURN still require: HMAC-SHA1 for MESSAGE-INTEGRITY and MD5
// for the long-term credential key. Nothing else should use them.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace qx::crypto {

inline constexpr std::size_t sha1Length = 20;
inline constexpr std::size_t md5Length = 16;

using Sha1Mac = std::array<std::uint8_t, sha1Length>;
using Md5Digest = std::array<std::uint8_t, md5Length>;

// HMAC-SHA1 (RFC 2104); keys of any length.
Sha1Mac hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// Of the concatenation of the parts, without copying them together.
Sha1Mac hmacSha1(std::span<const std::uint8_t> key, std::initializer_list<std::span<const std::uint8_t>> parts);

// MD5 (RFC 1321).
Md5Digest md5(std::span<const std::uint8_t> data);

}  // namespace qx::crypto
