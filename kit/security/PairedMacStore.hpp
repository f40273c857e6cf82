#pragma once
// The controller's list of known hosts, one JSON array in a blob. Failures are silent: a failed
// load gives an empty list and marks the store unreadable, and nothing is written while it is.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/security/Blob.hpp"
#include "kit/security/PairedMac.hpp"

namespace qx {

class PairedMacStore {
 public:
  explicit PairedMacStore(Blob blob) : blob_(std::move(blob)) {}
  static PairedMacStore forFile(const std::filesystem::path& path) { return PairedMacStore(Blob::file(path)); }
  static PairedMacStore forAccount(const std::string& account) { return PairedMacStore(Blob::keychain(account)); }

  PairedMacStore(PairedMacStore&&) = default;
  PairedMacStore& operator=(PairedMacStore&&) = default;
  PairedMacStore(const PairedMacStore&) = delete;
  PairedMacStore& operator=(const PairedMacStore&) = delete;

  // Reads and decodes; sets unreadable from the outcome (a later good load clears it).
  std::vector<PairedMac> load();
  // Writes the whole list unless the document is unreadable or a record cannot be encoded (a
  // date that is not finite); true when written. Before any load it first checks the stored
  // document as load would, so a document it cannot read is never written over.
  bool save(const std::vector<PairedMac>& macs);

  bool unreadable() const { return unreadable_; }

  static Bytes encode(const std::vector<PairedMac>& macs);
  static std::optional<std::vector<PairedMac>> decode(ByteView bytes);

 private:
  Blob blob_;
  bool unreadable_ = false;
  bool loaded_ = false;
};

}  // namespace qx
