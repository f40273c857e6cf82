// The service timer: window expiry, silence, scroll ends, clipboard repeats, punching, forgetting
// quiet peers, budgets and hellos, and stopping itself.
#include <algorithm>

#include "kit/service/HostService.hpp"

namespace qx {

void HostService::tick() {
  const double t = now();
  if (pairing_ && t >= pairing_->expires) {
    pairing_.reset();
    yield(PairingClosed{});
  }
  const auto before = visitorSnapshot();
  std::vector<SessionPtr> all;
  for (const auto& [id, session] : sessions_) all.push_back(session);
  for (const auto& session : all) {
    const double silence = t - session->lastHeard;
    if (silence > dropAfter_) {
      sessions_.erase(session->id);
      if (session->authenticated) session->inbox->reset();
      continue;
    }
    if (silence > releaseAfter_ && session->authenticated && !session->released) {
      session->inbox->reset();
      session->released = true;
    }
    session->inbox->tick(t);
    const auto pieces = session->clipOut.due(t);
    for (const auto& piece : pieces) {
      if (auto sealed = session->channel.seal(Packet{ControlMessage{piece}})) pace(session, std::move(*sealed));
    }
    if (session->punchUntil > t && outside_) punchPass(*session);
  }
  reportVisitors(before);
  updateVideo();

  std::vector<PeerKey> used;
  for (const auto& [id, session] : sessions_) used.push_back(session->peer->key);
  std::vector<PeerKey> quiet;
  for (const auto& [key, peer] : peers_) {
    if (std::find(used.begin(), used.end(), key) != used.end()) continue;
    if (t - peer->lastHeard > dropAfter_) quiet.push_back(key);
  }
  for (const auto& key : quiet) {
    auto it = peers_.find(key);
    if (it == peers_.end()) continue;
    PeerPtr peer = it->second;
    peers_.erase(it);
    peer->cancel();
  }
  // A connection let wait for its first datagram that never sent one.
  std::vector<PeerPtr> stale;
  for (const auto& [key, peer] : waiting_) {
    if (t - peer->lastHeard > dropAfter_) stale.push_back(peer);
  }
  for (const auto& peer : stale) {
    waiting_.erase(peer->key);
    peer->cancel();
  }
  std::erase_if(buckets_, [&](const auto& entry) { return !(t - entry.second.updated < 60); });
  std::erase_if(recentHellos_, [&](const auto& entry) { return !(helloMemory_ > t - entry.second); });
  if (peers_.empty() && sessions_.empty() && !pairing_) timer_.reset();
  if (!historyOrder_.empty() && !sourceRunning_) {
    history_.clear();
    historyOrder_.clear();
  }
}

}  // namespace qx
