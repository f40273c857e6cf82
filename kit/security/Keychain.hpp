#pragma once
// Secrets of the kit in the desktop keyring: one item per account under one fixed service.
// "Absent" means no such item; a locked keyring, a dismissed prompt or a missing Secret Service
// are failures, never "nothing stored".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kit/protocol/Bytes.hpp"
#include "platform/crypto/Crypto.hpp"
#include "platform/keychain/SecretStore.hpp"

namespace qx {

// Whether the build allows keeping the identity and the device store in the keyring at all
// (the app still uses files whenever it has a data folder of its own).
#ifndef QX_KEYCHAIN_BUILD_SETTING
#define QX_KEYCHAIN_BUILD_SETTING 0
#endif

struct Keychain {
  static constexpr std::string_view service = "com.zorvane.qx";
  static constexpr bool buildSettingEnabled = QX_KEYCHAIN_BUILD_SETTING != 0;

  static constexpr std::int32_t statusUnavailable = keychain::statusUnavailable;
  static constexpr std::int32_t statusLocked = keychain::statusLocked;
  static constexpr std::int32_t statusDenied = keychain::statusDenied;
  static constexpr std::int32_t statusOther = keychain::statusOther;

  struct KeychainError {
    std::int32_t status = statusOther;
    friend bool operator==(const KeychainError&, const KeychainError&) = default;
  };
  // Bytes that are there but do not decode as the wanted document.
  struct DecodeError {
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
  };
  using LoadError = std::variant<KeychainError, DecodeError>;

  static std::expected<std::optional<Bytes>, KeychainError> read(const std::string& account);
  // Afterwards the item holds exactly these bytes.
  static std::expected<void, KeychainError> write(ByteView bytes, const std::string& account);
  // Deleting an item that does not exist succeeds.
  static std::expected<void, KeychainError> deleteItem(const std::string& account);

  // JSON conveniences for a document type T with `Bytes T::encodedJson() const` and
  // `static std::optional<T> T::decodeJson(ByteView)`.
  // The documents hold keys: their bytes are wiped once written or decoded.
  template <typename T>
  static std::expected<void, KeychainError> save(const T& value, const std::string& account) {
    Bytes document = value.encodedJson();
    auto written = write(document, account);
    crypto::cleanse(document);
    return written;
  }
  template <typename T>
  static std::expected<std::optional<T>, LoadError> load(const std::string& account) {
    auto bytes = read(account);
    if (!bytes) return std::unexpected(LoadError(bytes.error()));
    if (!bytes->has_value()) return std::optional<T>();
    auto value = T::decodeJson(**bytes);
    crypto::cleanse(**bytes);
    if (!value) return std::unexpected(LoadError(DecodeError{}));
    return std::optional<T>(std::move(*value));
  }
};

}  // namespace qx
