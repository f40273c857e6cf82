#pragma once
// The host's document of devices let in, with this host's own identifier (macID). It never
// writes over a document it failed to read: such a store refuses every operation until the
// process restarts.
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/security/Blob.hpp"
#include "kit/security/PairedDevice.hpp"

namespace qx {

struct DeviceStoreUnreadable {
  friend bool operator==(const DeviceStoreUnreadable&, const DeviceStoreUnreadable&) = default;
};
// A record that cannot be written as it is (a date that is not a finite number).
struct DeviceStoreUnencodable {
  friend bool operator==(const DeviceStoreUnencodable&, const DeviceStoreUnencodable&) = default;
};
using DeviceStoreError = std::variant<DeviceStoreUnreadable, Keychain::KeychainError, FileError, DeviceStoreUnencodable>;

// What the host service uses of the device list.
class DeviceStore {
 public:
  virtual ~DeviceStore() = default;
  virtual std::expected<std::vector<PairedDevice>, DeviceStoreError> load() = 0;
  virtual std::expected<void, DeviceStoreError> save(const std::vector<PairedDevice>& devices) = 0;
};

class PairedDeviceStore final : public DeviceStore {
 public:
  using Unreadable = DeviceStoreUnreadable;

  struct Contents {
    std::string macID;
    std::vector<PairedDevice> devices;

    Bytes encodedJson() const;
    static std::optional<Contents> decodeJson(ByteView bytes);
    friend bool operator==(const Contents&, const Contents&) = default;
  };

  // Reads the document at once. Nothing stored: a fresh document (new macID, no devices) is
  // written, a failure of that write ignored. Unreadable or undecodable: the store is marked
  // unreadable for good and nothing is written.
  explicit PairedDeviceStore(Blob blob);
  static PairedDeviceStore forFile(const std::filesystem::path& path);
  static PairedDeviceStore forAccount(const std::string& account);

  PairedDeviceStore(PairedDeviceStore&&) = default;
  PairedDeviceStore& operator=(PairedDeviceStore&&) = default;
  PairedDeviceStore(const PairedDeviceStore&) = delete;
  PairedDeviceStore& operator=(const PairedDeviceStore&) = delete;

  const std::string& macID() const { return contents_.macID; }
  bool unreadable() const { return unreadable_; }

  // The devices as last read or saved; never reads the blob again.
  std::expected<std::vector<PairedDevice>, DeviceStoreError> load() override;
  // Replaces the list in memory first, then writes the whole document; a write failure reaches
  // the caller (the in-memory list keeps the new value). A list with a record that cannot be
  // encoded changes nothing, in memory or stored.
  std::expected<void, DeviceStoreError> save(const std::vector<PairedDevice>& devices) override;

 private:
  Blob blob_;
  Contents contents_;
  bool unreadable_ = false;
};

}  // namespace qx
