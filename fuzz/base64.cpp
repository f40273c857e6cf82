// Strict Base64: whatever decodes is the one canonical spelling of its bytes.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/Check.hpp"
#include "platform/encoding/Base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Were stray trailing bits accepted, two texts would decode to the same bytes and one of them
  // would fail here.
  if (const auto decoded = qx::base64Decode(text)) CHECK(qx::base64Encode(*decoded) == text);
  const std::string encoded = qx::base64Encode(bytes);
  // Four characters for each started group of three bytes: 4 bytes give 6 / 3 * 4 = 8.
  CHECK(encoded.size() == (size + 2) / 3 * 4);
  const auto back = qx::base64Decode(encoded);
  CHECK(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  return 0;
}
