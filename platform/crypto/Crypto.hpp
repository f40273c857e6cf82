#pragma once
// Hashing, MACs, key derivation and the secure random source, on OpenSSL libcrypto.
// Nothing of OpenSSL shows here, so callers never include its headers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace qx::crypto {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t sha256Length = 32;

// SHA-256 of one buffer, or of the concatenation of several without copying them together.
Digest sha256(View data);
Digest sha256(std::initializer_list<View> parts);

// HMAC-SHA256 (RFC 2104); keys of any length.
Digest hmacSha256(View key, View data);
Digest hmacSha256(View key, std::initializer_list<View> parts);

// The Noise HKDF: temp = HMAC(chainingKey, input); out1 = HMAC(temp, 0x01);
// out_i = HMAC(temp, out_{i-1} || i). count must be 1 ... 255.
std::vector<Digest> noiseHkdf(View chainingKey, View input, int count);

// Fills the buffer from the operating system's secure random source. Aborts the process when the
// source fails: going on with unfilled bytes would hand out predictable keys.
void randomBytes(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t count);

// False for different lengths, otherwise a comparison whose time does not depend on the contents.
bool constantTimeEqual(View a, View b);

// Overwrites memory in a way the compiler may not remove.
void cleanse(void* data, std::size_t size);
inline void cleanse(std::span<std::uint8_t> data) { cleanse(data.data(), data.size()); }

}  // namespace qx::crypto
