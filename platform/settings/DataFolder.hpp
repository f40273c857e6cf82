#pragma once
// Where the host keeps its devices and key, and the lock that lets one host at a time use it.
#include <expected>
#include <filesystem>
#include <string>

namespace qx::settings {

// $XDG_DATA_HOME/QX Host when the variable is absolute, else ~/.local/share/QX Host.
std::filesystem::path dataFolder();

// A missing folder is made 0700 (its parents as usual); an existing one keeps its mode, and is
// refused when it is not the user's or others can write to it: the host's key and the devices'
// keys live there. The error is one line naming the folder and why.
std::expected<void, std::string> prepareDataFolder(const std::filesystem::path& folder);

// host.lock in the folder, flock(LOCK_EX | LOCK_NB), held until the object goes.
class InstanceLock {
 public:
  struct Error {
    enum class Kind { taken, cannotOpen, cannotLock };
    Kind kind = Kind::taken;
    std::string message;  // one line, as the headless host says it
  };
  static std::expected<InstanceLock, Error> acquire(const std::filesystem::path& folder);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qx::settings
