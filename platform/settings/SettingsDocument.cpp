/*
 * Converts between file bytes and a JSON object without throwing on bad input, and checks text for
 * strict UTF-8 before it is stored.
 */
#include "platform/settings/SettingsDocument.hpp"

namespace qx::settings {

std::expected<nlohmann::json, SettingsError> parseDocument(std::span<const std::uint8_t> bytes) {
  // With exceptions off, a syntax error comes back as a discarded value.
  auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) {
    return std::unexpected(SettingsError{SettingsError::Kind::unparsable, "not a settings document"});
  }
  return document;
}

std::string serialiseDocument(const nlohmann::json& document) {
  // Replace rather than throw: callers only store checked text, so this never changes a byte.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // The range starts at C2 because C0 and C1 could only begin overlong forms.
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // A lone C3 at the end needs one more byte: 0 + 1 >= 1, so it is refused.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
      code = (code << 6) | (d & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, which fits in one byte and is therefore overlong.
    const bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace qx::settings
