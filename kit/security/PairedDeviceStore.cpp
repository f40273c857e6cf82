/*
 * Keeps the device list in memory and mirrors it to one blob, a file or a keyring item. The
 * constructor reads the blob once and settles whether the store is usable; load then answers from
 * memory, and save writes the whole document. Once the store is marked unreadable, load and save
 * both refuse, so the stored bytes stay as they were.
 */
#include "kit/security/PairedDeviceStore.hpp"

#include <algorithm>

#include "kit/protocol/Hex.hpp"
#include "platform/crypto/Crypto.hpp"

namespace qx {
namespace {

// Eight random bytes make a macID of 16 hex digits.
PairedDeviceStore::Contents freshContents() { return {randomHex(8), {}}; }

// Widens a blob error to the store's error type. std::get throws on a wrong alternative, so a new
// kind of BlobError would need its own branch here.
DeviceStoreError storeError(const BlobError& e) {
  if (const auto* k = std::get_if<Keychain::KeychainError>(&e)) return *k;
  return std::get<FileError>(e);
}

}  // namespace

Bytes PairedDeviceStore::Contents::encodedJson() const {
  json::Value list = json::Value::array();
  for (const auto& d : devices) list.push_back(d.toJson());
  json::Value doc = json::Value::object();
  doc["macID"] = macID;
  doc["devices"] = std::move(list);
  return json::dump(doc);
}

std::optional<PairedDeviceStore::Contents> PairedDeviceStore::Contents::decodeJson(ByteView bytes) {
  auto doc = json::parse(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto macID = json::string(*doc, "macID");
  auto list = doc->find("devices");
  if (!macID || list == doc->end() || !list->is_array()) return std::nullopt;
  Contents contents{std::move(*macID), {}};
  for (const auto& item : *list) {
    auto device = PairedDevice::fromJson(item);
    // One bad record refuses the whole document: skipping it would let the next save drop that
    // device for good.
    if (!device) return std::nullopt;
    contents.devices.push_back(std::move(*device));
  }
  return contents;
}

PairedDeviceStore::PairedDeviceStore(Blob blob) : blob_(std::move(blob)) {
  auto stored = blob_.read();
  if (!stored) {
    unreadable_ = true;
    contents_ = freshContents();  // this run only; never written
    return;
  }
  if (!stored->has_value()) {
    contents_ = freshContents();
    (void)blob_.write(contents_.encodedJson());  // a failure here is retried by the next save
    return;
  }
  auto decoded = Contents::decodeJson(**stored);
  crypto::cleanse(**stored);  // the document holds device keys
  if (!decoded) {
    unreadable_ = true;
    contents_ = freshContents();
    return;
  }
  contents_ = std::move(*decoded);
}

PairedDeviceStore PairedDeviceStore::forFile(const std::filesystem::path& path) {
  return PairedDeviceStore(Blob::file(path));
}

PairedDeviceStore PairedDeviceStore::forAccount(const std::string& account) {
  return PairedDeviceStore(Blob::keychain(account));
}

std::expected<std::vector<PairedDevice>, DeviceStoreError> PairedDeviceStore::load() {
  if (unreadable_) return std::unexpected(DeviceStoreError(Unreadable{}));
  return contents_.devices;
}

std::expected<void, DeviceStoreError> PairedDeviceStore::save(const std::vector<PairedDevice>& devices) {
  // Comes first, because a write from here would replace the document that could not be read with
  // the made-up one in contents_.
  if (unreadable_) return std::unexpected(DeviceStoreError(Unreadable{}));
  // Written as null, such a date would make the whole document unreadable from then on.
  if (!std::all_of(devices.begin(), devices.end(), [](const PairedDevice& d) { return d.encodable(); })) {
    return std::unexpected(DeviceStoreError(DeviceStoreUnencodable{}));
  }
  contents_.devices = devices;
  // The macID goes out with the list, so a first write that failed in the constructor is made good
  // here.
  Bytes document = contents_.encodedJson();
  auto written = blob_.write(document);
  // Wiped before the result is looked at, so the keys are cleared from this buffer on the failure
  // path too.
  crypto::cleanse(document);
  if (!written) return std::unexpected(storeError(written.error()));
  return {};
}

}  // namespace qx
