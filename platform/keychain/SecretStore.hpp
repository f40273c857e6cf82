#pragma once
// One secret per (service, account) in the desktop's Secret Service (the keyring), stored as
// opaque bytes. Only "no such item" reads as absent: a locked keyring, a secret that did not load
// or a missing service are failures, so callers never mistake them for a first start.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::keychain {

// Our own status codes (the platform has no numeric ones).
inline constexpr std::int32_t statusUnavailable = -1;  // no Secret Service, or built without it
inline constexpr std::int32_t statusLocked = -2;       // the item or collection stays locked
inline constexpr std::int32_t statusDenied = -3;       // access refused or the prompt dismissed
inline constexpr std::int32_t statusOther = -4;

// The item schema's name; items carry the string attributes "service" and "account".
inline constexpr const char* schemaName = "com.zorvane.qx";

std::expected<std::optional<std::vector<std::uint8_t>>, std::int32_t> readSecret(
    const std::string& service, const std::string& account);
// Replaces the item's bytes (one item per account), in the default collection.
std::expected<void, std::int32_t> writeSecret(const std::string& service, const std::string& account,
                                              std::span<const std::uint8_t> bytes);
// Removing an item that is not there succeeds.
std::expected<void, std::int32_t> deleteSecret(const std::string& service, const std::string& account);

}  // namespace qx::keychain
