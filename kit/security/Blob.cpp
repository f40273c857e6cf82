#include "kit/security/Blob.hpp"

namespace qx {

std::expected<std::optional<Bytes>, FileError> readFile(const std::filesystem::path& path) {
  return keychain::readFile(path);
}

std::expected<void, FileError> writeAtomically(ByteView bytes, const std::filesystem::path& path) {
  return keychain::writeAtomically(bytes, path);
}

Blob Blob::keychain(std::string account) {
  Blob blob;
  blob.read = [account]() -> std::expected<std::optional<Bytes>, BlobError> {
    auto r = Keychain::read(account);
    if (!r) return std::unexpected(BlobError(r.error()));
    return std::move(*r);
  };
  blob.write = [account](ByteView bytes) -> std::expected<void, BlobError> {
    auto r = Keychain::write(bytes, account);
    if (!r) return std::unexpected(BlobError(r.error()));
    return {};
  };
  return blob;
}

Blob Blob::file(std::filesystem::path path) {
  Blob blob;
  blob.read = [path]() -> std::expected<std::optional<Bytes>, BlobError> {
    auto r = readFile(path);
    if (!r) return std::unexpected(BlobError(r.error()));
    return std::move(*r);
  };
  blob.write = [path](ByteView bytes) -> std::expected<void, BlobError> {
    auto r = writeAtomically(bytes, path);
    if (!r) return std::unexpected(BlobError(r.error()));
    return {};
  };
  return blob;
}

}  // namespace qx
