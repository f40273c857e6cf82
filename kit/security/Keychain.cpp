/*
 * Forwards each call to the platform's secret store under the kit's fixed service name and wraps
 * the status of a failed call in a KeychainError.
 */
#include "kit/security/Keychain.hpp"

namespace qx {

std::expected<std::optional<Bytes>, Keychain::KeychainError> Keychain::read(const std::string& account) {
  auto r = keychain::readSecret(std::string(service), account);
  if (!r) return std::unexpected(KeychainError{r.error()});
  // An empty optional passes through as success, so the caller can tell an absent item from a
  // failure.
  return std::move(*r);
}

std::expected<void, Keychain::KeychainError> Keychain::write(ByteView bytes, const std::string& account) {
  auto r = keychain::writeSecret(std::string(service), account, bytes);
  if (!r) return std::unexpected(KeychainError{r.error()});
  return {};
}

std::expected<void, Keychain::KeychainError> Keychain::deleteItem(const std::string& account) {
  auto r = keychain::deleteSecret(std::string(service), account);
  if (!r) return std::unexpected(KeychainError{r.error()});
  return {};
}

}  // namespace qx
