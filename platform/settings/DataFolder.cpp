/*
 * Chooses the host's data folder, makes or checks it, and holds a file lock inside it. Acquiring
 * the lock creates the lock file but not the folder, so prepareDataFolder has to succeed first on
 * a new machine. The lock lives as long as its descriptor, which exactly one InstanceLock owns at
 * a time.
 */
#include "platform/settings/DataFolder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace qx::settings {

std::filesystem::path dataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is ignored, as it would make the folder depend on the working directory.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "QX Host";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "share" / "QX Host";
}

std::expected<void, std::string> prepareDataFolder(const std::filesystem::path& folder) {
  const std::string name = folder.string();
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected("cannot use the data folder " + name + ": " + std::strerror(errno));
    std::error_code ec;
    // mkdir makes a single level, so the parents must exist before it runs.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected("cannot make the data folder " + name + ": " + ec.message());
    if (::mkdir(name.c_str(), 0700) == 0) {
      // Exactly 0700 whatever the umask; the folder is new and ours.
      ::chmod(name.c_str(), 0700);
    } else if (errno != EEXIST) {
      return std::unexpected("cannot make the data folder " + name + ": " + std::strerror(errno));
    }
    // Fills info for the checks below. If another process made the folder first (EEXIST), that
    // folder has to pass them too.
    if (::stat(name.c_str(), &info) != 0) {
      return std::unexpected("cannot use the data folder " + name + ": " + std::strerror(errno));
    }
  }
  if (!S_ISDIR(info.st_mode)) return std::unexpected("the data folder " + name + " is not a folder");
  if (info.st_uid != ::geteuid()) {
    return std::unexpected("refusing the data folder " + name + ": it belongs to another user");
  }
  // Mode 0775 has the group write bit 0020 and is refused; 0755 passes.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::unexpected("refusing the data folder " + name + ": others can write to it (mode " + mode + ")");
  }
  return {};
}

std::expected<InstanceLock, InstanceLock::Error> InstanceLock::acquire(const std::filesystem::path& folder) {
  const std::string lockPath = (folder / "host.lock").string();
  // A flock belongs to the open file description, so a descriptor inherited across exec would keep
  // the lock after this process closed its own; O_CLOEXEC prevents that.
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error{Error::Kind::cannotOpen, "cannot open " + lockPath + ": " + std::strerror(errno)});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return std::unexpected(Error{Error::Kind::taken, "another host already uses " + folder.string()});
    }
    return std::unexpected(Error{Error::Kind::cannotLock, "cannot lock " + lockPath + ": " + std::strerror(error)});
  }
  return InstanceLock(fd);
}

// The source is left with -1, so the descriptor is closed once.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far before taking over the other one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qx::settings
