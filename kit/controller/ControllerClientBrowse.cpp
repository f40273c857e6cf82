/*
 * Turns what the browser finds on the local network into the list of hosts shown, and starts a
 * waiting attempt once its target turns up. Each set of results rebuilds found_, from which a list
 * sorted by name is pushed to macs_. Browser states go a separate way: a failure drops the
 * browser, and a denied network permission becomes a status. At most one browser exists at a time,
 * held in browser_.
 */
#include <algorithm>
#include <string>

#include "kit/controller/ControllerClient.hpp"
#include "kit/controller/Link.hpp"
#include "kit/controller/TxtVersion.hpp"
#include "kit/protocol/Text.hpp"

namespace qx {

namespace {

constexpr std::size_t maxNameBytes = 64;

// The first match wins. The pointer leads into txt and is good only as long as that list lives.
const std::string* txtValue(const std::vector<std::pair<std::string, std::string>>& txt, std::string_view key) {
  for (const auto& [k, v] : txt) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace

void ControllerClient::startBrowsingOnQueue() {
  if (browser_) return;
  // The client owns the browser, so handlers holding it strongly could keep both alive for good.
  // With a weak pointer, a callback that comes after the client is gone does nothing.
  auto weakSelf = weak();
  BrowserHandlers handlers;
  handlers.results = [weakSelf](std::vector<BrowseResult> results) {
    if (auto self = weakSelf.lock()) self->browseResultsChanged(results);
  };
  handlers.state = [weakSelf](BrowserState state) {
    if (auto self = weakSelf.lock()) self->browserStateChanged(state);
  };
  browser_ = makeBrowser_(*queue_, loopbackOnly_, std::move(handlers));
}

void ControllerClient::stopBrowsingOnQueue() {
  if (browser_) browser_->cancel();
  browser_.reset();
}

void ControllerClient::browseResultsChanged(const std::vector<BrowseResult>& results) {
  // Results are a full set, not a change to the last one, so a host missing from them is
  // forgotten.
  found_.clear();
  for (const BrowseResult& result : results) {
    if (!result.txt || !result.address || result.name.empty()) continue;
    const std::string* id = txtValue(*result.txt, "id");
    if (id == nullptr || id->empty() || !isValidUTF8(*id)) continue;
    const std::string* v = txtValue(*result.txt, "v");
    std::optional<std::int64_t> version = v ? parseTxtVersion(*v) : std::nullopt;
    // Advertised names are anyone's text: cleaned as every other host name shown.
    std::string name = cleanName(decodeUTF8(std::span(reinterpret_cast<const std::uint8_t*>(result.name.data()),
                                                      result.name.size())),
                                 maxNameBytes);
    // Of two results with the same id the later one stays. The endpoint takes the name as
    // advertised, since the cleaned one may no longer match the service.
    found_.insert_or_assign(*id, Found{std::move(name),
                                       Endpoint::browsed(result.name, result.type, result.domain, *result.address),
                                       version});
  }
  struct Keyed {
    std::u32string key;
    DiscoveredMac mac;
  };
  std::vector<Keyed> list;
  list.reserve(found_.size());
  for (const auto& [id, entry] : found_) {
    // NFC makes both spellings of a letter sort alike: e followed by U+0301 becomes U+00E9.
    list.push_back(Keyed{scalars(nfc(entry.name)), DiscoveredMac{id, entry.name, entry.version}});
  }
  std::stable_sort(list.begin(), list.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<DiscoveredMac> macs;
  macs.reserve(list.size());
  for (auto& k : list) macs.push_back(std::move(k.mac));
  macs_->push(std::move(macs));
  // A link already under way is left alone, however often results change.
  if (target_ && !link_ && found_.contains(target_->id)) startLink();
}

void ControllerClient::browserStateChanged(const BrowserState& state) {
  switch (state.kind) {
    case BrowserState::Kind::failed:
      // Clearing browser_ lets a later startBrowsingOnQueue() make a new browser.
      stopBrowsingOnQueue();
      break;
    case BrowserState::Kind::waiting:
      if (state.error == policyDeniedError) {
        networkDenied_ = true;
        emitStatus(status::LocalNetworkDenied{});
      }
      break;
    case BrowserState::Kind::ready:
      networkDenied_ = false;
      break;
  }
}

}  // namespace qx
