/*
 * Decides which paths to probe and which answered path is current, with no clock or socket of its
 * own. Everything turns on rank: probesDue offers only paths that rank better than the current
 * one, and record switches only to such a path. Until a path is current all eligible ones are
 * probed at the racing pace, afterwards at the settled pace. dropCurrent leads back to racing.
 */
#include "kit/outside/PathRace.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace qx {

const PeerAddress& PathRace::Path::address() const {
  return std::visit([](const auto& p) -> const PeerAddress& { return p.address; }, value);
}

std::string PathRace::Path::description() const { return (isRelay() ? "relay " : "direct ") + address().description(); }

std::size_t PathRace::PathHash::operator()(const Path& path) const noexcept {
  // The low bit separates the relayed and the direct path to one address, which are different map
  // keys.
  return std::hash<PeerAddress>{}(path.address()) * 2 + (path.isRelay() ? 1 : 0);
}

PathRace::PathRace(std::vector<Candidate> candidates, double started, bool forceRelay)
    : candidates_(std::move(candidates)), started_(started), forceRelay_(forceRelay) {
  assert(std::isfinite(started));
  std::ranges::stable_sort(candidates_, {}, [](const Candidate& c) { return static_cast<int>(c.kind); });
}

// Lower is better. A relayed path ranks as relay even when its address is a lan candidate; a
// direct address not on the list ranks as stun.
int PathRace::rank(const Path& path) const {
  if (path.isRelay()) return static_cast<int>(Candidate::Kind::relay);
  for (const auto& c : candidates_)
    if (c.address == path.address()) return static_cast<int>(c.kind);
  return static_cast<int>(Candidate::Kind::stun);
}

std::vector<PathRace::Path> PathRace::probesDue(bool includeRelay, double now) {
  if (!std::isfinite(now)) return {};
  std::vector<Path> eligible;
  if (!forceRelay_)
    for (const auto& c : candidates_) eligible.push_back(Path::direct(c.address));
  if (includeRelay) {
    std::vector<PeerAddress> targets = relayPeers_;
    for (const auto& c : candidates_)
      if (c.kind != Candidate::Kind::lan) targets.push_back(c.address);
    std::vector<Path> relays;
    for (const auto& address : targets) {
      // Only IPv4 targets get a relayed path.
      if (!address.isIPv4()) continue;
      const Path path = Path::relay(address);
      // A relay peer may also be a candidate; it is probed once, in the peer's earlier place.
      if (std::ranges::find(relays, path) == relays.end()) relays.push_back(path);
    }
    eligible.insert(eligible.end(), relays.begin(), relays.end());
  }
  if (current_) {
    const int currentRank = rank(*current_);
    // The >= also removes the current path itself and its equals, so nothing is left to probe once
    // a lan path is current.
    std::erase_if(eligible, [&](const Path& p) { return rank(p) >= currentRank; });
  }
  const double interval = current_ ? settledInterval : racingInterval;
  std::vector<Path> due;
  for (const auto& path : eligible) {
    const auto last = lastProbe_.find(path);
    const double lastAt = last == lastProbe_.end() ? -std::numeric_limits<double>::infinity() : last->second;
    // The 5% slack keeps a slightly early tick from skipping a round: 0.095 s is enough while
    // racing, 0.95 s when settled. A path never probed has minus infinity as its last time and is
    // due at once.
    if (now - lastAt >= 0.95 * interval) due.push_back(path);
  }
  for (const auto& path : due) lastProbe_[path] = now;
  return due;
}

bool PathRace::record(const Path& path, double rttMs) {
  if (forceRelay_ && !path.isRelay()) return false;
  if (std::isfinite(rttMs) && rttMs >= 0) rttMs_[path] = rttMs;
  // Strictly better only, so paths of equal rank cannot take turns and a quicker round trip
  // changes nothing.
  if (!current_ || rank(path) < rank(*current_)) {
    current_ = path;
    return true;
  }
  return false;
}

bool PathRace::shouldAskRelay(double now) const {
  // relayAsked_ survives dropCurrent, so the relay is asked for once per race.
  if (!std::isfinite(now) || relayAsked_ || current_) return false;
  return forceRelay_ || now - started_ >= relayAfter;
}

void PathRace::addRelayPeer(const PeerAddress& address) {
  if (std::ranges::find(relayPeers_, address) == relayPeers_.end()) relayPeers_.push_back(address);
}

void PathRace::dropCurrent() {
  if (current_) {
    rttMs_.erase(*current_);
    current_.reset();
  }
  // Without this, paths probed a moment ago would have to wait before the new race could try them.
  lastProbe_.clear();
}

}  // namespace qx
