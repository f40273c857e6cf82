#pragma once
// The protocol version a host advertises in its TXT record "v": an optional "+" or "-", then
// at least one ASCII digit and nothing else, within a signed 64-bit integer. Anything else is
// no version.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

std::optional<std::int64_t> parseTxtVersion(std::string_view text);

}  // namespace qx
