// Pairing links and typed codes over arbitrary text: whatever parses builds a link and a code
// that parse back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kit/security/PairingCode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto code = qx::PairingCode::fromURL(text)) {
    if (!qx::PairingCode::isValidMacID(code->macID)) std::abort();
    auto again = qx::PairingCode::fromURL(code->url());
    if (!again || !(*again == *code)) std::abort();
  }
  const std::size_t newline = text.find('\n');
  const std::string_view typed = text.substr(0, newline);
  const std::string_view macID = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  if (auto code = qx::PairingCode::fromCode(typed, macID)) {
    if (code->macID != macID || code->host) std::abort();
    auto again = qx::PairingCode::fromCode(code->code(), macID);
    if (!again || !(*again == *code)) std::abort();
  }
  return 0;
}
