#pragma once
// Whole-document files that only the owner may read: a reader that tells "nothing stored" from
// "cannot read", and a writer that replaces a file atomically and durably.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qx::keychain {

struct FileError {
  enum class Kind : std::uint8_t {
    readFailed,             // the file exists (or may) but could not be read; path = the file
    createDirectoryFailed,  // a missing directory could not be made; path = that directory
    fileWriteNoPermission,  // the temporary file could not be created; path = the temporary file
    writeFailed,            // writing, syncing or closing the temporary file; path = temporary
    fileWriteUnknown,       // the rename or the directory sync; path = the target
  };
  Kind kind = Kind::readFailed;
  std::string path;
  int error = 0;  // errno

  friend bool operator==(const FileError&, const FileError&) = default;
};

// Largest document readFile returns; anything bigger is a read failure.
inline constexpr std::size_t maxFileSize = 8u << 20;

// Absent only when nothing is at the path (ENOENT). A directory, a FIFO, a device, a file larger
// than maxFileSize or any other error is a failure.
std::expected<std::optional<std::vector<std::uint8_t>>, FileError> readFile(
    const std::filesystem::path& path);

// Replaces path with bytes: missing directories are made 0700, the bytes go to a 0600 temporary
// file beside the target, which is synced, renamed over the target, and the directory synced.
// A reader sees the old or the new contents, never a mixture, also after a power cut.
std::expected<void, FileError> writeAtomically(std::span<const std::uint8_t> bytes,
                                               const std::filesystem::path& path);

// "." + the target's name + "." + a random upper-case v4 UUID, in the target's directory.
std::filesystem::path temporaryPath(const std::filesystem::path& target);

// Deletes temporary files of target that a writer killed mid-write left behind (they may hold
// secrets the target no longer does). Only for an owner that knows no other writer of target is
// running; returns how many it removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& target);

}  // namespace qx::keychain
