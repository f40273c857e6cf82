#include "controller/headless/ControllerFiles.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "kit/security/PairedMacStore.hpp"

namespace qx::cli {

std::filesystem::path defaultStorePath() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = ".";
  }
  return base / "QX Controller" / "paired-macs.json";
}

namespace {

class Lock {
 public:
  explicit Lock(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::expected<void, std::string> ensureFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot make " + folder.string() + ": " + error.message());
  ::chmod(folder.c_str(), 0700);
  return {};
}

}  // namespace

std::expected<std::vector<PairedMac>, std::string> ControllerFiles::load() const {
  std::error_code error;
  if (!std::filesystem::exists(store_, error)) return std::vector<PairedMac>{};
  auto store = PairedMacStore::forFile(store_);
  auto macs = store.load();
  if (store.unreadable()) return std::unexpected("the list of paired hosts at " + store_.string() + " cannot be read");
  return macs;
}

std::expected<void, std::string> ControllerFiles::update(
    const std::function<void(std::vector<PairedMac>&)>& change) const {
  if (auto made = ensureFolder(store_.parent_path()); !made) return made;
  Lock lock(store_.parent_path() / "paired-macs.lock");
  if (!lock.held()) return std::unexpected("cannot lock the list of paired hosts");
  auto macs = load();
  if (!macs) return std::unexpected(macs.error());
  change(*macs);
  auto store = PairedMacStore::forFile(store_);
  store.save(*macs);
  if (store.unreadable()) return std::unexpected("the list of paired hosts was not written");
  ::chmod(store_.c_str(), 0600);
  auto check = load();
  if (!check) return std::unexpected(check.error());
  return {};
}

}  // namespace qx::cli
