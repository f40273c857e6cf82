/*
 * Binds a store's read and write closures to either a keyring item or a file. Both factories go
 * through one template, which widens each backend's own error into BlobError, so callers handle a
 * single error type.
 */
#include "kit/security/Blob.hpp"

namespace qx {

std::expected<std::optional<Bytes>, FileError> readFile(const std::filesystem::path& path) {
  return keychain::readFile(path);
}

std::expected<void, FileError> writeAtomically(ByteView bytes, const std::filesystem::path& path) {
  return keychain::writeAtomically(bytes, path);
}

namespace {

// A blob over a reader and a writer whose errors are one of BlobError's cases.
template <typename Read, typename Write>
Blob blobOver(Read read, Write write) {
  Blob blob;
  blob.read = [read]() -> std::expected<std::optional<Bytes>, BlobError> {
    auto r = read();
    if (!r) return std::unexpected(BlobError(r.error()));
    // Moves out the inner optional, so an empty one still reaches the caller as success with
    // nothing stored, not as an error.
    return std::move(*r);
  };
  blob.write = [write](ByteView bytes) -> std::expected<void, BlobError> {
    auto r = write(bytes);
    if (!r) return std::unexpected(BlobError(r.error()));
    return {};
  };
  return blob;
}

}  // namespace

Blob Blob::keychain(std::string account) {
  // Each closure captures its own copy of the account, so the Blob can outlive this call.
  return blobOver([account] { return Keychain::read(account); },
                  [account](ByteView bytes) { return Keychain::write(bytes, account); });
}

Blob Blob::file(std::filesystem::path path) {
  return blobOver([path] { return readFile(path); }, [path](ByteView bytes) { return writeAtomically(bytes, path); });
}

}  // namespace qx
