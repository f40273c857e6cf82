#pragma once
// The loader behind SettingsStore, apart from the file system so it can be fed arbitrary bytes.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/settings/SettingsStore.hpp"

namespace qx::settings {

// One JSON object, or unparsable (anything else, an empty file included).
std::expected<nlohmann::json, SettingsError> parseDocument(std::span<const std::uint8_t> bytes);

// Compact text with keys in order; the input holds only valid UTF-8 (checked on the way in).
std::string serialiseDocument(const nlohmann::json& document);

bool isValidUtf8(std::string_view text);

}  // namespace qx::settings
