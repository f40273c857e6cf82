/*
 * Converts bytes to hexadecimal text and back, and draws random bytes from the kernel. hexData
 * relies on digitValue's -1 to refuse a character, and randomHex feeds randomBytes into hexString.
 */
#include "kit/protocol/Hex.hpp"

#include <cerrno>
#include <cstdlib>

#include <sys/random.h>

namespace qx {
namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hexString(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::optional<Bytes> hexData(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = digitValue(text[2 * i]);
    const int lo = digitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Each digit fills four bits: "aB" gives hi 10 and lo 11, and (10 << 4) | 11 is 0xAB.
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a secure source nothing that depends on secrecy may go on.
      std::abort();
    }
    // getrandom may deliver fewer bytes than asked for, so the next call continues at filled. A
    // count of 0 never enters the loop.
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

std::string randomHex(std::size_t byteCount) { return hexString(randomBytes(byteCount)); }

}  // namespace qx
