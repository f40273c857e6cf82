/*
 * Keeps the list of paired hosts as one JSON array in a blob. Loading notes whether the stored
 * document could be decoded, and saving consults that note before it replaces the whole document.
 */
#include "kit/security/PairedMacStore.hpp"

#include <algorithm>

#include "platform/crypto/Crypto.hpp"

namespace qx {

Bytes PairedMacStore::encode(const std::vector<PairedMac>& macs) {
  json::Value list = json::Value::array();
  for (const auto& m : macs) list.push_back(m.toJson());
  return json::dump(list);
}

std::optional<std::vector<PairedMac>> PairedMacStore::decode(ByteView bytes) {
  auto doc = json::parse(bytes);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<PairedMac> macs;
  for (const auto& item : *doc) {
    auto mac = PairedMac::fromJson(item);
    // One bad record fails the whole list; skipping it would let the next save drop it for good.
    if (!mac) return std::nullopt;
    macs.push_back(std::move(*mac));
  }
  return macs;
}

std::vector<PairedMac> PairedMacStore::load() {
  loaded_ = true;
  auto stored = blob_.read();
  if (!stored) {
    unreadable_ = true;
    return {};
  }
  // The read worked but nothing is stored yet: an empty list that may be written.
  if (!stored->has_value()) {
    unreadable_ = false;
    return {};
  }
  auto macs = decode(**stored);
  crypto::cleanse(**stored);  // the document holds device keys
  unreadable_ = !macs.has_value();
  return macs ? std::move(*macs) : std::vector<PairedMac>{};
}

bool PairedMacStore::save(const std::vector<PairedMac>& macs) {
  // Without this, unreadable_ would still hold its initial false and a document not yet looked at
  // could be replaced.
  if (!loaded_) (void)load();
  if (unreadable_) return false;
  if (!std::all_of(macs.begin(), macs.end(), [](const PairedMac& m) { return m.encodable(); })) return false;
  Bytes document = encode(macs);
  const bool written = blob_.write(document).has_value();
  crypto::cleanse(document);
  return written;
}

}  // namespace qx
