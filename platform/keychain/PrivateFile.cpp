#include "platform/keychain/PrivateFile.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "platform/crypto/Crypto.hpp"

namespace qx::keychain {
namespace {

namespace fs = std::filesystem;

FileError fail(FileError::Kind kind, const fs::path& path, int error) {
  return FileError{kind, path.string(), error};
}

// Retries a system call interrupted by a signal.
template <typename F>
auto retry(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

std::string randomUuid() {
  std::array<std::uint8_t, 16> bytes{};
  crypto::randomBytes(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 9562 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

// Makes each missing directory of dir, 0700 exactly (umask notwithstanding).
std::expected<void, FileError> makeDirectories(const fs::path& dir) {
  if (dir.empty()) return {};
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(fail(FileError::Kind::createDirectoryFailed, current, ENOTDIR));
      continue;
    }
    if (errno != ENOENT) return std::unexpected(fail(FileError::Kind::createDirectoryFailed, current, errno));
    if (::mkdir(current.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile
      return std::unexpected(fail(FileError::Kind::createDirectoryFailed, current, errno));
    }
    ::chmod(current.c_str(), 0700);
  }
  return {};
}

}  // namespace

fs::path temporaryPath(const fs::path& target) {
  std::string name(1, '.');
  name += target.filename().string();
  name += '.';
  name += randomUuid();
  return target.parent_path() / name;
}

std::size_t removeStaleTemporaries(const fs::path& target) {
  const std::string prefix = "." + target.filename().string() + ".";
  const auto isUuid = [](std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        if (c != '-') return false;
      } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
        return false;
      }
    }
    return true;
  };
  std::size_t removed = 0;
  std::error_code ec;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!isUuid(std::string_view(name).substr(prefix.size()))) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::expected<std::optional<std::vector<std::uint8_t>>, FileError> readFile(const fs::path& path) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the caller.
  const int fd = retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>();
    return std::unexpected(fail(FileError::Kind::readFailed, path, errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(fail(FileError::Kind::readFailed, path, errno));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(fail(FileError::Kind::readFailed, path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  if (static_cast<std::uintmax_t>(st.st_size) > maxFileSize) {
    return std::unexpected(fail(FileError::Kind::readFailed, path, EFBIG));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t got = retry([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got < 0) return std::unexpected(fail(FileError::Kind::readFailed, path, errno));
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > maxFileSize) {
      return std::unexpected(fail(FileError::Kind::readFailed, path, EFBIG));
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

std::expected<void, FileError> writeAtomically(std::span<const std::uint8_t> bytes, const fs::path& path) {
  const fs::path dir = path.parent_path();
  if (auto made = makeDirectories(dir); !made) return made;

  const fs::path temp = temporaryPath(path);
  const int fd = retry([&] {
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  });
  if (fd < 0) return std::unexpected(fail(FileError::Kind::fileWriteNoPermission, temp, errno));

  auto discard = [&](FileError error) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };

  // Exactly 0600 whatever the umask.
  if (::fchmod(fd, 0600) != 0) {
    const int e = errno;
    ::close(fd);
    return discard(fail(FileError::Kind::writeFailed, temp, e));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = retry([&] { return ::write(fd, bytes.data() + written, bytes.size() - written); });
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return discard(fail(FileError::Kind::writeFailed, temp, e));
    }
    written += static_cast<std::size_t>(n);
  }
  if (retry([&] { return ::fsync(fd); }) != 0) {
    const int e = errno;
    ::close(fd);
    return discard(fail(FileError::Kind::writeFailed, temp, e));
  }
  if (::close(fd) != 0) return discard(fail(FileError::Kind::writeFailed, temp, errno));

  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return discard(fail(FileError::Kind::fileWriteUnknown, path, errno));
  }

  // Make the rename itself durable.
  const fs::path dirToSync = dir.empty() ? fs::path(".") : dir;
  const int dfd = retry([&] { return ::open(dirToSync.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dfd < 0) return std::unexpected(fail(FileError::Kind::fileWriteUnknown, path, errno));
  const int synced = retry([&] { return ::fsync(dfd); });
  const int syncError = errno;
  ::close(dfd);
  if (synced != 0 && syncError != EINVAL) {
    return std::unexpected(fail(FileError::Kind::fileWriteUnknown, path, syncError));
  }
  return {};
}

}  // namespace qx::keychain
