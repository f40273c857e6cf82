#pragma once
// Where a store keeps its one document: a pair of closures reading and writing the whole of it,
// bound either to one keyring item or to one file. A store never knows which.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "kit/protocol/Bytes.hpp"
#include "kit/security/Keychain.hpp"
#include "platform/keychain/PrivateFile.hpp"

namespace qx {

using FileError = keychain::FileError;
using BlobError = std::variant<Keychain::KeychainError, FileError>;

struct Blob {
  // Absent: nothing stored yet. A failure: something is or may be stored but cannot be read.
  std::function<std::expected<std::optional<Bytes>, BlobError>()> read;
  std::function<std::expected<void, BlobError>(ByteView)> write;

  static Blob keychain(std::string account);
  static Blob file(std::filesystem::path path);
};

// Absent only when nothing is at the path; any other problem is a failure.
std::expected<std::optional<Bytes>, FileError> readFile(const std::filesystem::path& path);
// Replaces the file atomically and durably through a private temporary file (0600; new
// directories 0700).
std::expected<void, FileError> writeAtomically(ByteView bytes, const std::filesystem::path& path);

}  // namespace qx
