#pragma once
// The bookkeeping of racing UDP paths to the host's candidates, direct and through the relay:
// which paths are due for a probe, which one is current and when to ask for a relay. A plain
// value; the owner sends the probes, measures round trips and passes now in.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kit/protocol/Candidate.hpp"
#include "kit/protocol/PeerAddress.hpp"

namespace qx {

class PathRace {
 public:
  static constexpr double relayAfter = 1.5;
  static constexpr double racingInterval = 0.1;
  static constexpr double settledInterval = 1.0;

  struct Direct {
    PeerAddress address;
    friend bool operator==(const Direct&, const Direct&) = default;
  };
  struct Relay {
    PeerAddress address;
    friend bool operator==(const Relay&, const Relay&) = default;
  };
  struct Path {
    std::variant<Direct, Relay> value;

    static Path direct(const PeerAddress& address) { return Path{Direct{address}}; }
    static Path relay(const PeerAddress& address) { return Path{Relay{address}}; }
    bool isRelay() const { return std::holds_alternative<Relay>(value); }
    const PeerAddress& address() const;
    // "direct 192.0.2.1:5000", "relay [2001:db8::1]:3478".
    std::string description() const;
    friend bool operator==(const Path&, const Path&) = default;
  };
  struct PathHash {
    std::size_t operator()(const Path& path) const noexcept;
  };

  // Candidates are sorted by kind, keeping the given order within a kind. started must be
  // finite.
  PathRace(std::vector<Candidate> candidates, double started, bool forceRelay);

  // The paths to probe now, in order; records now as their last probe. Nothing for a
  // non-finite now.
  std::vector<Path> probesDue(bool includeRelay, double now);
  // True when the answered path became current. A non-finite or negative round trip is not
  // stored but the path is still judged.
  bool record(const Path& path, double rttMs);
  int rank(const Path& path) const;
  bool shouldAskRelay(double now) const;
  void markRelayAsked() { relayAsked_ = true; }
  void addRelayPeer(const PeerAddress& address);
  void dropCurrent();

  const std::vector<Candidate>& candidates() const { return candidates_; }
  double started() const { return started_; }
  bool forceRelay() const { return forceRelay_; }
  const std::optional<Path>& current() const { return current_; }
  const std::unordered_map<Path, double, PathHash>& rttMs() const { return rttMs_; }
  bool relayAsked() const { return relayAsked_; }
  const std::vector<PeerAddress>& relayPeers() const { return relayPeers_; }
  const std::unordered_map<Path, double, PathHash>& lastProbe() const { return lastProbe_; }

 private:
  std::vector<Candidate> candidates_;
  double started_;
  bool forceRelay_;
  std::optional<Path> current_;
  std::unordered_map<Path, double, PathHash> rttMs_;
  bool relayAsked_ = false;
  std::vector<PeerAddress> relayPeers_;
  std::unordered_map<Path, double, PathHash> lastProbe_;
};

}  // namespace qx

template <>
struct std::hash<qx::PathRace::Path> : qx::PathRace::PathHash {};
