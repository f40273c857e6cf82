#pragma once
// Where qx-controller keeps its paired hosts, and the locked read-change-write of that list, so
// that two runs never lose a record. An unreadable list is reported and never written over.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/security/PairedMac.hpp"

namespace qx::cli {

// $XDG_DATA_HOME/QX Controller/paired-macs.json, else ~/.local/share/QX Controller/paired-macs.json.
std::filesystem::path defaultStorePath();

class ControllerFiles {
 public:
  explicit ControllerFiles(std::filesystem::path store) : store_(std::move(store)) {}

  // The list, or an error text when it cannot be read.
  std::expected<std::vector<PairedMac>, std::string> load() const;
  // Under the lock: reads the list, lets change edit it, and saves it (folder 0700, file 0600).
  std::expected<void, std::string> update(const std::function<void(std::vector<PairedMac>&)>& change) const;

  const std::filesystem::path& path() const { return store_; }

 private:
  std::filesystem::path store_;
};

}  // namespace qx::cli
