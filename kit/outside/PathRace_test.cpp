/*
 * Drives PathRace with hand-picked times and answers, so the pacing and ranking rules are checked
 * without sockets or waiting. Each test builds its own race and shares only the constant
 * addresses. Within a test the order of calls matters, because probesDue records the time it is
 * given and record may change the current path, and both decide what the next probesDue returns.
 */
#include "kit/outside/PathRace.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {
using Kind = Candidate::Kind;
using Path = PathRace::Path;

// Dereferences the parse result unchecked, so the text must be a valid address.
PeerAddress at(std::string_view text) { return *PeerAddress::parse(text); }
Candidate c(Kind kind, std::string_view address) { return Candidate{kind, at(address)}; }

const PeerAddress A = at("203.0.113.10:5000");  // stun
const PeerAddress B = at("192.168.1.20:5000");  // lan
const PeerAddress C = at("198.51.100.7:5000");  // mapped

TEST(PathRace, WalksTheRaceFromRacingToSettled) {
  PathRace race({c(Kind::stun, "203.0.113.10:5000"), c(Kind::lan, "192.168.1.20:5000"),
                 c(Kind::mapped, "198.51.100.7:5000")},
                10.0, false);
  // The input was stun, lan, mapped; the constructor has sorted it by kind.
  EXPECT_EQ(race.candidates(), (std::vector{c(Kind::lan, "192.168.1.20:5000"), c(Kind::mapped, "198.51.100.7:5000"),
                                            c(Kind::stun, "203.0.113.10:5000")}));
  EXPECT_FALSE(race.current());
  EXPECT_FALSE(race.relayAsked());

  const std::vector<Path> all{Path::direct(B), Path::direct(C), Path::direct(A)};
  EXPECT_EQ(race.probesDue(false, 10.0), all);
  // 0.05 s after the last probe is short of the 0.095 s needed while racing; 0.096 s in the next
  // line is enough.
  EXPECT_TRUE(race.probesDue(false, 10.05).empty());
  EXPECT_EQ(race.probesDue(false, 10.096), all);

  EXPECT_EQ(race.rank(Path::direct(B)), 0);
  EXPECT_EQ(race.rank(Path::direct(A)), 3);
  // An address that is no candidate ranks like stun.
  EXPECT_EQ(race.rank(Path::direct(at("192.0.2.99:1"))), 3);
  // B is a lan candidate, but through the relay it still ranks last.
  EXPECT_EQ(race.rank(Path::relay(B)), 4);

  // The race started at 10.0 and relayAfter is 1.5, so the change comes at exactly 11.5.
  EXPECT_FALSE(race.shouldAskRelay(11.49));
  EXPECT_TRUE(race.shouldAskRelay(11.5));

  // A stun path first: current, then only better kinds are probed, at the settled pace.
  EXPECT_TRUE(race.record(Path::direct(A), 30));
  EXPECT_FALSE(race.shouldAskRelay(12.0));
  // 0.104 s have passed since 10.096: enough for racing, too little for the 0.95 s that count now.
  EXPECT_TRUE(race.probesDue(true, 10.2).empty());
  // 11.04 is 0.944 s after the last probe and 11.05 is 0.954 s, one on each side of 0.95. Relayed
  // paths stay out although includeRelay is true, since they rank behind stun.
  EXPECT_TRUE(race.probesDue(true, 11.04).empty());
  EXPECT_EQ(race.probesDue(true, 11.05), (std::vector{Path::direct(B), Path::direct(C)}));
  EXPECT_TRUE(race.probesDue(true, 11.9).empty());
  EXPECT_EQ(race.probesDue(true, 12.01), (std::vector{Path::direct(B), Path::direct(C)}));

  // An equal rank never replaces; a better one does; the round trip plays no part.
  EXPECT_FALSE(race.record(Path::direct(at("192.0.2.99:1")), 1));
  EXPECT_TRUE(race.record(Path::direct(B), 12));
  EXPECT_EQ(race.current(), Path::direct(B));
  // C answers in 3 ms against 12 ms for B, but mapped ranks behind lan.
  EXPECT_FALSE(race.record(Path::direct(C), 3));
  EXPECT_EQ(race.rttMs().at(Path::direct(C)), 3);  // stored although not current
  EXPECT_TRUE(race.probesDue(true, 20.0).empty());  // nothing ranks below lan

  // Dropping returns to racing: every eligible path due at once, relayAsked kept.
  race.markRelayAsked();
  race.dropCurrent();
  EXPECT_FALSE(race.current());
  EXPECT_FALSE(race.rttMs().contains(Path::direct(B)));
  EXPECT_TRUE(race.lastProbe().empty());
  EXPECT_TRUE(race.relayAsked());
  // Long past the relay delay and with no current path, the earlier request alone keeps this
  // false.
  EXPECT_FALSE(race.shouldAskRelay(30.0));
  EXPECT_EQ(race.probesDue(false, 20.01), all);
}

TEST(PathRace, RelayPathsComeFromPeersAndNonLanIPv4Candidates) {
  const PeerAddress P = at("203.0.113.10:5000");
  const PeerAddress S = at("203.0.113.10:5000");
  PathRace race({c(Kind::lan, "192.168.1.20:5000"), c(Kind::stun, "203.0.113.10:5000"),
                 c(Kind::ipv6, "[2001:db8::5]:6000")},
                0.0, false);
  race.addRelayPeer(P);
  race.addRelayPeer(P);
  EXPECT_EQ(race.relayPeers().size(), 1u);
  const auto due = race.probesDue(true, 0.0);
  // Direct paths come first, by kind, then the relayed ones. P and S are the same address, so it
  // gets one relayed path; the lan and IPv6 candidates get none.
  EXPECT_EQ(due, (std::vector{Path::direct(B), Path::direct(at("[2001:db8::5]:6000")), Path::direct(S),
                              Path::relay(P)}));

  // While a relayed path is current only direct paths of stun or better are probed.
  PathRace relayed({c(Kind::lan, "192.168.1.20:5000"), c(Kind::stun, "203.0.113.10:5000"),
                    c(Kind::relay, "198.51.100.20:3478")},
                   0.0, false);
  relayed.addRelayPeer(at("198.51.100.30:4000"));
  EXPECT_TRUE(relayed.record(Path::relay(at("198.51.100.30:4000")), 50));
  // The direct path to the relay candidate is missing because its own kind ranks no better than
  // the current relayed path.
  EXPECT_EQ(relayed.probesDue(true, 1.0), (std::vector{Path::direct(B), Path::direct(A)}));
  // Relayed paths never displace a direct one.
  EXPECT_TRUE(relayed.record(Path::direct(A), 20));
  EXPECT_FALSE(relayed.record(Path::relay(at("198.51.100.20:3478")), 1));
}

TEST(PathRace, ForceRelayUsesOnlyRelayedPaths) {
  PathRace race({c(Kind::lan, "192.168.1.20:5000"), c(Kind::stun, "203.0.113.10:5000")}, 5.0, true);
  // A forced relay does not wait for relayAfter: it is due at the start time itself.
  EXPECT_TRUE(race.shouldAskRelay(5.0));
  EXPECT_FALSE(race.shouldAskRelay(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(race.probesDue(false, 5.0).empty());
  // The lan candidate has no relayed path, so only A is left.
  EXPECT_EQ(race.probesDue(true, 5.0), std::vector{Path::relay(A)});
  // The direct answer is refused before its round trip is stored, which is why rttMs stays empty.
  EXPECT_FALSE(race.record(Path::direct(A), 10));
  EXPECT_TRUE(race.rttMs().empty());
  EXPECT_FALSE(race.current());
  race.markRelayAsked();
  EXPECT_FALSE(race.shouldAskRelay(5.0));
  EXPECT_TRUE(race.record(Path::relay(A), 10));
}

TEST(PathRace, NonFiniteTimesAndRoundTrips) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PathRace race({c(Kind::stun, "203.0.113.10:5000")}, 1.0, false);
  EXPECT_TRUE(race.probesDue(true, nan).empty());
  EXPECT_TRUE(race.probesDue(true, inf).empty());
  // A stored infinity would make every later difference minus infinity, and the path would never
  // be due again.
  EXPECT_TRUE(race.lastProbe().empty());
  EXPECT_FALSE(race.shouldAskRelay(nan));
  EXPECT_EQ(race.probesDue(false, 1.0).size(), 1u);
  // The path did answer, so it becomes current; only the unusable round trip is dropped.
  EXPECT_TRUE(race.record(Path::direct(A), nan));
  EXPECT_EQ(race.current(), Path::direct(A));
  EXPECT_TRUE(race.rttMs().empty());
  // False because the path is already current and cannot rank better than itself.
  EXPECT_FALSE(race.record(Path::direct(A), -1));
  EXPECT_FALSE(race.record(Path::direct(A), inf));
  EXPECT_TRUE(race.rttMs().empty());
  // The constructor's check is an assert. Where NDEBUG removes it, this macro just runs the
  // statement and expects no death.
  EXPECT_DEBUG_DEATH(PathRace({}, nan, false), "");
}

TEST(PathRace, PathTextAndHash) {
  EXPECT_EQ(Path::direct(at("192.0.2.1:5000")).description(), "direct 192.0.2.1:5000");
  EXPECT_EQ(Path::relay(at("[2001:db8::1]:3478")).description(), "relay [2001:db8::1]:3478");
  EXPECT_TRUE(Path::relay(A).isRelay());
  EXPECT_FALSE(Path::direct(A).isRelay());
  EXPECT_NE(Path::relay(A), Path::direct(A));
  // Names no hasher, so this also covers the std::hash specialisation in the header.
  std::unordered_map<Path, int> map{{Path::relay(A), 1}, {Path::direct(A), 2}};
  EXPECT_EQ(map.size(), 2u);
}

}  // namespace
}  // namespace qx
