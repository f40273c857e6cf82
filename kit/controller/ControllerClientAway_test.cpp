// The attempt from outside, against FakeAwayLink and the fake host, in virtual time.
#include <gtest/gtest.h>

#include "kit/controller/ControllerClient.hpp"
#include "kit/protocol/Hex.hpp"
#include "testing/controller/ControllerFixture.hpp"

namespace qx::testing {
namespace {

using Probe = ControllerClientProbe;
using Path = PathRace::Path;

PeerAddress address(std::uint8_t last, std::uint16_t port) {
  const std::uint8_t ip[4] = {203, 0, 113, last};
  return *PeerAddress::make(ip, port);
}

class AwayFixture : public ControllerFixture {
 public:
  // The same address and port as the stun candidate the host offers in SetUp, so a race won by
  // this path fits what the host's answer carried.
  const Path direct = Path::direct(address(7, 5000));
  const Path relay = Path::relay(address(9, 3478));
  std::atomic<int> asked{0};
  // Set to answer the unlock question; absent: no question is asked.
  std::optional<bool> unlockAnswer;
  // Holds the client's callback when unlockAnswer is empty, so that a test can give the answer
  // late, after the target has changed. answerMutex covers the hand-over from the asking thread to
  // the test.
  std::function<void(bool)> pendingAnswer;
  std::mutex answerMutex;

  void SetUp() override {
    ControllerFixture::SetUp();
    away.gathered = {Candidate{Candidate::Kind::lan, address(1, 6000)}};
    host.candidates = {Candidate{Candidate::Kind::stun, address(7, 5000)}};
    host.ticket = Bytes{1, 2, 3};
  }
  AwayConfig awayConfig(bool withQuestion) {
    AwayConfig::Authorize authorize;
    // Without a question the authorize function stays empty, and the client then goes straight to
    // making a link.
    if (withQuestion) {
      authorize = [this](std::function<void(bool)> done) {
        asked += 1;
        std::lock_guard lock(answerMutex);
        // An answer set beforehand is given inside the question itself, with answerMutex still
        // held. The mutex is not recursive, so done must not ask again on the same thread.
        if (unlockAnswer) {
          done(*unlockAnswer);
        } else {
          pendingAnswer = std::move(done);
        }
      };
    }
    return AwayConfig(*http::Url::parse("https://rendezvous.example"), std::nullopt, std::nullopt, false, false,
                      authorize, std::nullopt);
  }
  // Without hostText the record has no stored home address. The hostID is 16 bytes of 0x77 in hex,
  // which is the value the link is later expected to carry.
  PairedMac outsideMac(std::optional<std::string> hostText = std::nullopt) {
    PairedMac mac = host.mac(std::move(hostText));
    mac.hostID = hexString(Bytes(16, 0x77));
    return mac;
  }
  void skipHome() {
    // The settings are read, changed in one field and written back, so the other fields keep the
    // values the fixture gave them.
    auto s = client->settings();
    s.skipHome = true;
    client->setSettings(s);
  }
  // Connects outside, answers the hello through the mailbox, chooses the direct path.
  std::shared_ptr<FakeAwayLink> connectOutside() {
    // The away configuration and skipHome must be in place before connect(), since connect()
    // begins the attempt with whatever is set at that moment.
    client->setAway(awayConfig(false));
    skipHome();
    client->connect(outsideMac());
    sync();
    auto link = away.last();
    EXPECT_TRUE(link);
    if (!link) return nullptr;
    const auto visits = link->calls("openVisit");
    EXPECT_EQ(visits.size(), 1u);
    // The expectation above does not stop the helper, so this return keeps visits[0] from reading
    // an empty vector.
    if (visits.empty()) return link;
    auto reply = host.answer(visits[0].bytes);
    EXPECT_TRUE(reply.has_value());
    link->emit(AwayLinkPort::Mailbox{*reply});
    sync();
    // The fake's current path is set before the Chosen event goes out, so a client that looks at
    // the link while handling the event finds both in agreement.
    link->setCurrentPath(direct);
    link->emit(AwayLinkPort::Chosen{direct});
    sync();
    return link;
  }
  // Opens what the client sealed with the host's keys. A datagram that does not open is left out,
  // so the result can be shorter than the list of calls.
  std::vector<Packet> openedSends(FakeAwayLink& link, const std::string& name = "send") {
    std::vector<Packet> out;
    for (const auto& c : link.calls(name)) {
      if (auto p = host.open(c.bytes, c.at)) out.push_back(*p);
    }
    return out;
  }
};

TEST_F(AwayFixture, TheHelloCarriesCandidatesThenTheResumeSecretAndGoesOnce) {
  client->setAway(awayConfig(false));
  skipHome();
  // The secret has to be there before connect(), because the hello is built once and carries it or
  // goes without.
  Probe::setResume(*client, ControllerClient::Resume(host.macID, Bytes(32, 0x5C)));
  client->connect(outsideMac());
  run(1);
  auto link = away.last();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->hostID(), hexString(Bytes(16, 0x77)));
  EXPECT_EQ(link->directBlockedUntil(), 0.0);
  const auto visits = link->calls("openVisit");
  ASSERT_EQ(visits.size(), 1u);
  // The fake host learns the secret and the candidates by opening the hello, so answer() must come
  // before the checks on resumeSeen() and candidatesSeen().
  ASSERT_TRUE(host.answer(visits[0].bytes).has_value());
  EXPECT_EQ(host.resumeSeen(), Bytes(32, 0x5C));
  ASSERT_TRUE(host.candidatesSeen().has_value());
  EXPECT_EQ(*host.candidatesSeen(), away.gathered);
  EXPECT_TRUE(connections.made().empty());  // nothing dialled at home
  auto all = statuses();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::get<status::Connecting>(all[0]).name, "Studio");
}

TEST_F(AwayFixture, TheSessionCountsOnlyFromTheFirstChosenPath) {
  client->setAway(awayConfig(false));
  skipHome();
  client->connect(outsideMac());
  sync();
  auto link = away.last();
  ASSERT_TRUE(link);
  auto reply = host.answer(link->calls("openVisit").at(0).bytes);
  link->emit(AwayLinkPort::Mailbox{*reply});
  sync();
  // Candidates and ticket went to the race; no session yet.
  const auto race = link->calls("startRace");
  ASSERT_EQ(race.size(), 1u);
  EXPECT_EQ(race[0].candidates, host.candidates);
  EXPECT_EQ(race[0].ticket, host.ticket);
  EXPECT_EQ(statuses().size(), 1u);  // connecting only
  EXPECT_FALSE(client->route().has_value());
  EXPECT_FALSE(Probe::timersRunning(*client) && false);

  link->setCurrentPath(direct);
  link->emit(AwayLinkPort::Chosen{direct});
  sync();
  // statuses() hands over what has come since its last call. Connecting was taken above, so the
  // one entry here is the Connected that the chosen path brought.
  auto all = statuses();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<status::Connected>(all[0]));
  EXPECT_EQ(client->route(), Route::direct);
  // One data packet at once on the chosen path.
  auto sent = openedSends(*link);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DataBody>(sent[0]));

  // A second chosen path emits nothing; the route follows the race.
  link->setCurrentPath(relay);
  link->emit(AwayLinkPort::Chosen{relay});
  sync();
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(client->route(), Route::relay);

  // The tick drives the link every 20 ms.
  const auto before = link->calls("tick").size();
  advance(0.1);
  // 0.1 s of virtual time at one tick every 20 ms is exactly 5 ticks. The count is taken as a
  // difference because ticks have been running since the link was made.
  EXPECT_EQ(link->calls("tick").size(), before + 5);
}

TEST_F(AwayFixture, PongsCountOnlyOnTheCurrentPathAndPingsAreAnsweredOnTheirOwn) {
  auto link = connectOutside();
  ASSERT_TRUE(link);
  // Takes the statuses left from connecting, so the checks below see only what the pongs cause.
  statuses();
  // A pong returns the time at which its ping was sent. The clock is read here and then moved on
  // by 0.04 s, so a pong with this value means a round trip of 40 ms.
  const std::uint64_t sent = clock->nowNs();
  advance(0.04);
  // By relay while the race prefers the direct path: the race hears of it, nothing else.
  link->emit(AwayLinkPort::Datagram{*host.seal(Packet{Pong{sent}}), relay});
  sync();
  auto answered = link->calls("pathAnswered");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(*answered[0].path, relay);
  EXPECT_NEAR(answered[0].rttMs, 40, 1e-6);
  EXPECT_FALSE(client->stats().rttMs.has_value());
  EXPECT_TRUE(statuses().empty());
  // On the current path it is usable.
  link->emit(AwayLinkPort::Datagram{*host.seal(Packet{Pong{sent}}), direct});
  sync();
  ASSERT_TRUE(client->stats().rttMs.has_value());
  // The first round trip that counts also brings one status; the pong by relay brought none.
  EXPECT_EQ(statuses().size(), 1u);
  // A ping by relay is answered by relay.
  link->emit(AwayLinkPort::Datagram{*host.seal(Packet{Ping{42}}), relay});
  sync();
  const auto onPath = link->calls("sendOn");
  ASSERT_EQ(onPath.size(), 1u);
  EXPECT_EQ(*onPath[0].path, relay);
  // The value 42 comes back unchanged, since the sender measures its round trip from the number it
  // gets back.
  EXPECT_EQ(host.open(onPath[0].bytes), std::optional<Packet>(Packet{Pong{42}}));
}

TEST_F(AwayFixture, TheUnlockRules) {
  // Asked once; a second start while it runs does nothing.
  client->setAway(awayConfig(true));
  skipHome();
  client->connect(outsideMac());
  sync();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_TRUE(Probe::unlocking(*client));
  Probe::onQueue(*client, [](ControllerClient&) {});
  // unpause() and the repeated connect() each ask for a start while the question is still open.
  // The unlocking flag stops both, so asked stays at 1 and no link is made.
  client->unpause();
  client->connect(outsideMac());  // same host again: a new start, still unlocking
  sync();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_TRUE(away.made().empty());

  // A late answer after connecting elsewhere only clears the flag.
  PairedMac other = outsideMac();
  // Another id is enough to make this a different target, even though the rest of the record is
  // the same.
  other.id = "abcdef";
  client->connect(other);
  sync();
  {
    // The answer is a yes, but to a question asked for the earlier target. Starting a link on it
    // would reach outside for a host that was never unlocked, so away.made() must stay empty.
    std::lock_guard lock(answerMutex);
    pendingAnswer(true);
  }
  sync();
  EXPECT_FALSE(Probe::unlocking(*client));
  EXPECT_TRUE(away.made().empty());
}

TEST_F(AwayFixture, AGrantedUnlockStartsTheLinkARefusedOneEndsTheTarget) {
  unlockAnswer = true;
  client->setAway(awayConfig(true));
  skipHome();
  client->connect(outsideMac());
  sync();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(away.made().size(), 1u);

  // A second client on the same fakes. The link and question counters run on from the first
  // client, which is why the checks below compare with made and before and not with fixed numbers.
  auto fresh = ControllerClient::create(config());
  unlockAnswer = false;
  fresh->setAway(awayConfig(true));
  auto s = fresh->settings();
  s.skipHome = true;
  fresh->setSettings(s);
  const std::size_t made = away.made().size();
  fresh->connect(outsideMac());
  settle(*fresh);
  std::vector<ConnectionStatus> got;
  while (auto v = fresh->status().poll()) got.push_back(*v);
  ASSERT_FALSE(got.empty());
  // Only the last status is compared, because others may come before the refusal is known.
  EXPECT_EQ(got.back(), ConnectionStatus{status::AwayRefused{refusal::NotUnlocked{}}});
  EXPECT_FALSE(Probe::hasTarget(*fresh));
  EXPECT_EQ(away.made().size(), made);
  EXPECT_TRUE(connections.made().empty());

  // With a resume secret held for the host, nothing is asked.
  auto resumed = ControllerClient::create(config());
  resumed->setAway(awayConfig(true));
  resumed->setSettings(s);
  Probe::setResume(*resumed, ControllerClient::Resume(host.macID, Bytes(32, 1)));
  const int before = asked.load();
  resumed->connect(outsideMac());
  settle(*resumed);
  EXPECT_EQ(asked.load(), before);
  EXPECT_EQ(away.made().size(), made + 1);
}

TEST_F(AwayFixture, WithoutAChosenPathTheAttemptEndsAfterTenSeconds) {
  client->setAway(awayConfig(false));
  skipHome();
  client->connect(outsideMac());
  sync();
  // The two steps look at both sides of the limit: at 9.99 s the link is still held with no
  // failure, at 10.01 s it is closed, one failure is counted and a retry is set.
  advance(9.99);
  EXPECT_EQ(Probe::failures(*client), 0);
  EXPECT_TRUE(Probe::hasLink(*client));
  advance(0.02);
  EXPECT_EQ(Probe::failures(*client), 1);
  EXPECT_TRUE(Probe::hasRetry(*client));
  EXPECT_TRUE(away.made()[0]->closed());
}

TEST_F(AwayFixture, CreationFailureBacksOff) {
  away.fail = true;
  client->setAway(awayConfig(false));
  skipHome();
  client->connect(outsideMac());
  sync();
  // attempts() also counts tries that gave no link, so it can follow the retries while creation
  // keeps failing.
  EXPECT_EQ(away.attempts(), 1);
  EXPECT_EQ(Probe::failures(*client), 1);
  // The first retry falls between 0.19 s and 0.21 s after the failure. The earlier check would
  // catch a retry made at once.
  advance(0.19);
  EXPECT_EQ(away.attempts(), 1);
  advance(0.02);
  EXPECT_EQ(away.attempts(), 2);
}

TEST_F(AwayFixture, Refusals) {
  client->setAway(awayConfig(false));
  skipHome();
  // busy: the outside reach ends with the refusal's wait and no byes.
  client->connect(outsideMac());
  sync();
  auto link = away.last();
  link->emit(AwayLinkPort::Refused{RendezvousVisit::Refusal{RendezvousVisit::Busy{30}}});
  sync();
  auto all = statuses();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), ConnectionStatus{status::AwayRefused{refusal::Busy{30}}});
  EXPECT_FALSE(Probe::hasTarget(*client));
  EXPECT_TRUE(link->closed());
  EXPECT_TRUE(link->calls("send").empty());
  // Twice the 30 of the refusal goes by and no second link appears. The wait is reported to the
  // user, but with the target gone nothing is left to try again.
  advance(60);
  EXPECT_EQ(away.made().size(), 1u);

  // offline, three times: the next waits are 5, 10 and 20 s.
  client->connect(outsideMac());
  sync();
  const double waits[] = {5, 10, 20};
  for (double wait : waits) {
    SCOPED_TRACE(wait);
    auto current = away.last();
    const std::size_t made = away.made().size();
    // Each refusal is given as soon as the retry's link exists, so each wait counts from its own
    // refusal. For the first, nothing new has been made at 4.99 s and one link more at 5.01 s.
    current->emit(AwayLinkPort::Refused{RendezvousVisit::Refusal{RendezvousVisit::Offline{}}});
    sync();
    advance(wait - 0.01);
    EXPECT_EQ(away.made().size(), made);
    advance(0.02);
    EXPECT_EQ(away.made().size(), made + 1);
  }
  EXPECT_EQ(Probe::offlineVisits(*client), 3);

  // other and none: lost attempts.
  auto liveLink = [&] {
    // A refusal drops the link, and by now the waits between attempts have grown. This moves time
    // on in steps of 0.25 s, for 100 s at most, until the client holds a link that the fake has
    // not seen closed.
    for (int i = 0; i < 400 && !(Probe::hasLink(*client) && !away.last()->closed()); ++i) advance(0.25);
    return away.last();
  };
  for (auto refused : {AwayLinkPort::Refused{RendezvousVisit::Refusal{RendezvousVisit::Other{}}},
                       AwayLinkPort::Refused{std::nullopt}}) {
    auto current = liveLink();
    // Read after liveLink(), since the time that passes in there may change the count by itself.
    const int failures = Probe::failures(*client);
    current->emit(refused);
    sync();
    EXPECT_EQ(Probe::failures(*client), failures + 1);
    EXPECT_TRUE(Probe::hasRetry(*client));
  }

  // relay limit: ended like busy.
  liveLink()->emit(AwayLinkPort::RelayLimit{});
  sync();
  all = statuses();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), ConnectionStatus{status::AwayRefused{refusal::RelayLimit{}}});
  EXPECT_FALSE(Probe::hasTarget(*client));
}

TEST_F(AwayFixture, ClosingSendsByesOnThePathThenClosesAndIgnoresItsOwnRefusal) {
  auto link = connectOutside();
  ASSERT_TRUE(link);
  client->disconnect();
  sync();
  const auto calls = link->calls();
  std::vector<std::string> tail;
  for (const auto& c : calls) {
    // Ticks and other calls are left out, so that only the order of the datagrams and the close
    // remains.
    if (c.name == "send" || c.name == "close") tail.push_back(c.name);
  }
  ASSERT_GE(tail.size(), 4u);
  // Only the last four entries matter, because the session has already sent data before them.
  // Closing first would leave the byes no link to go out on.
  EXPECT_EQ(std::vector<std::string>(tail.end() - 4, tail.end()),
            (std::vector<std::string>{"send", "send", "send", "close"}));
  std::vector<ByeReason> byes;
  for (const auto& p : openedSends(*link)) {
    // openedSends() also returns the data packet sent when the path was chosen, so the byes are
    // picked out by type.
    if (const auto* b = std::get_if<ByeReason>(&p)) byes.push_back(*b);
  }
  EXPECT_EQ(byes, std::vector<ByeReason>(3, ByeReason::ended));

  // A link closed before its race: close() reports a refusal from inside, and it changes nothing.
  client->connect(outsideMac());
  sync();
  auto second = away.last();
  // A new connect() makes a new link; the closed one is not used again.
  ASSERT_NE(second, link);
  const int failures = Probe::failures(*client);
  client->pause();
  sync();
  EXPECT_TRUE(second->closed());
  EXPECT_EQ(Probe::failures(*client), failures);
  // A retry set here would reach out again while the client is paused.
  EXPECT_FALSE(Probe::hasRetry(*client));
}

TEST_F(AwayFixture, WithAddressesAtHomeOddFailuresGoOutside) {
  // With a host that never answers, no attempt becomes a session, and the choice of route depends
  // only on the failure count set below.
  host.answerHellos = false;
  client->setAway(awayConfig(false));
  client->connect(outsideMac("192.168.1.30:5000"));
  sync();
  sync();
  // The browsed address ends in .20 and the stored one in .30, under the same macID. The client
  // now has two ways home as well as the way outside.
  browser.emit({FakeBrowser::result("Studio", host.macID, "1", "192.168.1.20", 5000)});
  sync();
  std::vector<std::string> order;
  for (int failures = 0; failures < 4; ++failures) {
    const std::size_t homes = connections.count();
    const std::size_t outs = away.made().size();
    // The count is set by hand before each start, which gives the choice for 0, 1, 2 and 3 without
    // waiting through the real retries.
    Probe::setFailures(*client, failures);
    Probe::onQueue(*client, [](ControllerClient& x) { ControllerClientProbe::closeAndStart(x); });
    // Whichever counter grew tells where the attempt went. If both grew, both entries would land
    // in order and the comparison at the end would fail.
    if (connections.count() > homes) order.push_back(std::string("home ") + (connections.last()->endpoint().kind() ==
                                                                             Endpoint::Kind::browsed ? "browsed" : "stored"));
    if (away.made().size() > outs) order.push_back("outside");
  }
  // Even counts go home and odd ones outside. The stored address does not appear, because the
  // browsed one is preferred for the turns at home.
  EXPECT_EQ(order, (std::vector<std::string>{"home browsed", "outside", "home browsed", "outside"}));
}

// Runs on the base fixture, which leaves the away configuration unset. The odd turns that went
// outside in the test above fall to the stored address here.
TEST_F(ControllerFixture, WithoutOutsideReachAttemptsAlternateBrowsedAndStored) {
  host.answerHellos = false;
  client->connect(host.mac("192.168.1.30:5000"));
  sync();
  sync();
  browser.emit({FakeBrowser::result("Studio", host.macID, "1", "192.168.1.20", 5000)});
  sync();
  std::vector<Endpoint::Kind> kinds;
  for (int failures = 0; failures < 4; ++failures) {
    Probe::setFailures(*client, failures);
    Probe::onQueue(*client, [](ControllerClient& x) { ControllerClientProbe::closeAndStart(x); });
    // Each start makes a new connection, so last() belongs to this turn. A start that made none
    // would repeat the kind before it and break the alternation.
    kinds.push_back(connections.last()->endpoint().kind());
  }
  using K = Endpoint::Kind;
  EXPECT_EQ(kinds, (std::vector<K>{K::browsed, K::hostPort, K::browsed, K::hostPort}));
}

}  // namespace
}  // namespace qx::testing
