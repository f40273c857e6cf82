/*
 * Runs a path race over a real UDP socket: each tick sends the probes that are due, and the time
 * until the next tick is spent receiving. A probe carries a number, and its send time is kept
 * under that number, so an echoed copy yields a round trip to record in the race. Relayed probes
 * take the same course through the TURN client, whose traffic shares the socket and is told apart
 * by the server's address. An echo thread can play the far end.
 */
#include "testing/outside/RaceDriver.hpp"

#include <cstring>

namespace qx::testing {
namespace {
constexpr std::uint8_t probeTag = 'Q';

Bytes probeBytes(std::uint64_t id) {
  Bytes b{probeTag};
  // Big-endian: id 258 gives the tag, six zero bytes, then 1 and 2.
  for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(id >> s));
  return b;
}

std::optional<std::uint64_t> probeId(const Bytes& b) {
  // Nine bytes are the tag and a 64-bit id; other datagrams on the socket are not taken for
  // answers.
  if (b.size() != 9 || b[0] != probeTag) return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = 1; i < 9; ++i) id = (id << 8) | b[i];
  return id;
}
}  // namespace

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Echo::Echo(UdpEndpoint socket) : socket_(std::move(socket)) {
  thread_ = std::thread([this] {
    while (!stop_) {
      // The short timeout lets the loop look at stop_ about every 20 ms, which bounds how long the
      // destructor waits in join.
      if (auto d = socket_.receive(std::chrono::milliseconds(20))) socket_.send(d->first, d->second);
    }
  });
}

Echo::~Echo() {
  stop_ = true;
  thread_.join();
}

RaceDriver::RaceDriver(UdpEndpoint& socket, std::vector<Candidate> candidates, bool forceRelay,
                       std::optional<Relay> relay, double tick)
    : socket_(socket), candidates_(std::move(candidates)), forceRelay_(forceRelay), relay_(std::move(relay)),
      tick_(tick) {}

void RaceDriver::sendProbe(const PathRace::Path& path, double now, Outcome& outcome) {
  // Ids go on counting across runs while sentAt_ is cleared, so a late answer to an earlier run
  // matches nothing.
  const std::uint64_t id = nextProbe_++;
  sentAt_[id] = now;
  const Bytes probe = probeBytes(id);
  if (path.isRelay()) {
    if (!relay_) return;
    // Only the non-lan addresses are relayed, so one permission per peer never mixes in a
    // private address the server may refuse.
    relay_->client->permit(std::vector{path.address()}, now);
    relay_->client->relayData(probe, path.address());
  } else if (!socket_.send(probe, path.address())) {
    ++outcome.sendErrors;
  }
}

void RaceDriver::answer(const Bytes& payload, const PathRace::Path& path, double now, double started,
                        Outcome& outcome) {
  const auto id = probeId(payload);
  if (!id) return;
  const auto sent = sentAt_.find(*id);
  // An unknown id is a duplicate or belongs to an earlier run.
  if (sent == sentAt_.end()) return;
  // Seconds to milliseconds: sent at 5.000 and answered at 5.012 gives about 12.
  const double rtt = (now - sent->second) * 1000.0;
  // Erased at the first answer, so a repeated echo is not recorded twice.
  sentAt_.erase(sent);
  if (race_->record(path, rtt)) {
    outcome.becameCurrent.push_back(path);
    if (!outcome.firstCurrentAfter) outcome.firstCurrentAfter = now - started;
  }
}

RaceDriver::Outcome RaceDriver::run(std::chrono::microseconds limit, bool stopAtFirst) {
  Outcome outcome;
  const double started = monotonicSeconds();
  race_.emplace(candidates_, started, forceRelay_);
  sentAt_.clear();
  const double end = started + std::chrono::duration<double>(limit).count();
  double nextTick = started;
  while (monotonicSeconds() < end) {
    const double now = monotonicSeconds();
    if (now >= nextTick) {
      // Counted from now and not from the missed time, so a late loop does not send a burst to
      // catch up.
      nextTick = now + tick_;
      if (relay_) {
        if (race_->shouldAskRelay(now)) {
          race_->markRelayAsked();
          // allocate is for an idle client; in another state an allocation is under way, finished
          // or failed.
          if (std::holds_alternative<TurnClient::Idle>(relay_->client->state())) relay_->client->allocate(now);
        }
        relay_->client->tick(now);
      }
      const bool relayReady = relay_ && std::holds_alternative<TurnClient::Allocated>(relay_->client->state());
      for (const auto& path : race_->probesDue(relayReady, now)) sendProbe(path, now, outcome);
    }
    const double wait = std::max(0.0, nextTick - monotonicSeconds());
    auto datagram = socket_.receive(std::chrono::microseconds(static_cast<std::int64_t>(wait * 1e6)));
    if (!datagram) continue;
    // Read again, because receive may have blocked for most of a tick and that time belongs to the
    // round trip.
    const double at = monotonicSeconds();
    if (relay_ && datagram->second == relay_->server) {
      if (auto relayed = relay_->client->receive(datagram->first, at)) {
        // The peer is made known to the race before a result for its relay path is recorded.
        race_->addRelayPeer(relayed->second);
        answer(relayed->first, PathRace::Path::relay(relayed->second), at, started, outcome);
      }
    } else {
      answer(datagram->first, PathRace::Path::direct(datagram->second), at, started, outcome);
    }
    if (stopAtFirst && outcome.firstCurrentAfter) break;
  }
  return outcome;
}

}  // namespace qx::testing
