// Opening a link, the session start, losing it and the back-off, and browsing, in virtual time.
#include <gtest/gtest.h>

#include "kit/controller/ControllerClient.hpp"
#include "kit/protocol/Wire.hpp"
#include "testing/controller/ControllerFixture.hpp"

namespace qx::testing {
namespace {

using Probe = ControllerClientProbe;

// Turns clock readings into offsets from the start, so expectations can be written as plain
// seconds.
std::vector<double> relative(const std::vector<double>& times, double start) {
  std::vector<double> out;
  for (double t : times) out.push_back(t - start);
  return out;
}

// Hellos leave every 0.25 s; the tick at 1.75 s finds the attempt timed out and closes the link
// instead of sending an eighth.
TEST_F(ControllerFixture, ASilentHostGetsSevenHellosThenTheBackOffGrows) {
  host.answerHellos = false;
  const double start = clock->now();
  client->connect(host.mac());
  advance(1.75);
  EXPECT_EQ(relative(host.helloTimes(), start), (std::vector<double>{0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5}));
  ASSERT_EQ(connections.count(), 1u);
  EXPECT_TRUE(connections.last()->cancelled());
  // The same bytes each time.
  const auto sent = connections.last()->sent();
  for (const auto& s : sent) EXPECT_EQ(s.bytes, sent.front().bytes);

  advance(60);
  const auto made = connections.made();
  // Eight connections are needed to measure seven gaps.
  ASSERT_GE(made.size(), 8u);
  // The first loss raises failures_ to 1 before the delay is worked out, so the series starts at
  // 0.1 * 2 = 0.2 s. The sixth would be 6.4 s and is capped at 5. Each gap also holds the 1.75 s
  // the silent attempt lasted, which is subtracted below.
  const double expected[] = {0.2, 0.4, 0.8, 1.6, 3.2, 5, 5};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(made[i + 1]->madeAt() - made[i]->madeAt() - 1.75, expected[i], 1e-9) << i;
  }
}

TEST_F(ControllerFixture, TheSessionStartsFromTheReply) {
  // Taken before the host is renamed, so Connecting shows the stored name and Connected the one
  // from the reply.
  const PairedMac stored = host.mac();
  host.macName = "Attic Mac";
  client->setQuality(Quality::sharpText);
  client->updateMotion({16, 32, 0, 0});  // before the session: never sent
  client->connect(stored);
  sync();
  ASSERT_TRUE(Probe::inSession(*client));
  auto all = statuses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::get<status::Connecting>(all[0]).name, "Studio");
  EXPECT_EQ(std::get<status::Connected>(all[1]).name, "Attic Mac");
  // Virtual time does not move between hello and reply, so the round trip is exactly zero.
  EXPECT_EQ(std::get<status::Connected>(all[1]).rttMs, 0);
  // One data packet at once, with motion counted from the session's start, and the quality.
  const auto data = host.packets<DataBody>();
  ASSERT_EQ(data.size(), 1u);
  // The totals of 16 and 32 were set before the session, so they form the baseline and the first
  // packet counts from zero.
  EXPECT_EQ(data[0].motion, MotionTotals::zero);
  EXPECT_EQ(data[0].ack, 0u);
  // The quality was chosen with no link open; sessionStart sends the remembered wish once the
  // channel exists.
  EXPECT_EQ(host.controls<Quality>(), std::vector<Quality>{Quality::sharpText});
  EXPECT_EQ(client->route(), Route::home);
  // The heartbeat's first tick comes a second later.
  advance(0.99);
  EXPECT_TRUE(host.packets<Ping>().empty());
  advance(0.02);
  EXPECT_EQ(host.packets<Ping>().size(), 1u);
}

// sessionStart replaces the link's name only when the reply carries a non-empty one.
TEST_F(ControllerFixture, AnEmptyHostNameKeepsTheStoredOne) {
  const PairedMac stored = host.mac();
  host.macName = "";
  client->connect(stored);
  run(0.02);
  auto all = statuses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::get<status::Connected>(all[1]).name, "Studio");
}

TEST_F(ControllerFixture, APairingThatCannotMakeAHelloIsRejectedOnceWithoutTraffic) {
  PairedMac badID = host.mac();
  // The letter g is not a hex digit, so the device id cannot be turned into bytes and startLink
  // gives up before making a handshake.
  badID.deviceID = "4g";
  PairedMac shortKey = host.mac();
  // One byte short of 32, so the device id passes but the handshake cannot be made.
  shortKey.key = Bytes(31, 1);
  for (const PairedMac& mac : {badID, shortKey}) {
    // A new client for each case starts with no last status, so the second rejection is not
    // swallowed as a repeat of the first.
    auto fresh = ControllerClient::create(config());
    const std::size_t before = connections.count();
    fresh->connect(mac);
    settle(*fresh);
    // Ten seconds is longer than the largest ordinary back-off of 5 s, so a scheduled retry would
    // show up as a second connection or status.
    clock->advance(10);
    settle(*fresh);
    std::vector<ConnectionStatus> got;
    while (auto s = fresh->status().poll()) got.push_back(*s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<status::PairingRejected>(got[0]));
    EXPECT_EQ(connections.count(), before);
    // A later attempt does not say connecting again.
    fresh->connect(host.mac());
    settle(*fresh);
    std::vector<ConnectionStatus> after;
    while (auto s = fresh->status().poll()) after.push_back(*s);
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(std::holds_alternative<status::Connected>(after[0]));
  }
}

// The first answer of version 2 costs one more attempt, and the second one sets the block, which
// makes two connections in all.
TEST_F(ControllerFixture, AForeignVersionRetriesOnceThenBlocks) {
  host.versionByte = 2;
  client->connect(host.mac());
  advance(0.1);
  EXPECT_EQ(connections.count(), 2u);
  auto all = statuses();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), ConnectionStatus{status::VersionMismatch{2}});
  EXPECT_TRUE(Probe::versionBlocked(*client));
  run(1);
  // Once blocked, startLink returns at its guard and no timer is left, so even 30 s brings no
  // third connection.
  advance(30);
  EXPECT_EQ(connections.count(), 2u);
  EXPECT_FALSE(Probe::hasRetry(*client));
}

TEST_F(ControllerFixture, ADatagramOfAnotherVersionDuringASessionIsIgnored) {
  connectToHost();
  // The first datagram starts with another version byte and the second is a single byte. With a
  // session running, neither may end it or block later attempts.
  host.sendRaw(Bytes{2, 1, 0, 0});
  host.sendRaw(Bytes{7});
  sync();
  EXPECT_TRUE(Probe::inSession(*client));
  EXPECT_FALSE(Probe::versionBlocked(*client));
}

TEST_F(ControllerFixture, AttemptsAlternateBetweenBrowsedAndStoredAddresses) {
  host.answerHellos = false;
  client->connect(host.mac("192.168.1.30:5000"));
  sync();
  // The stored address must be dialled before the browse result arrives, so that attempt 0 has a
  // single candidate.
  sync();
  browser.emit({FakeBrowser::result("Studio", host.macID, "1", "192.168.1.20", 5000)});
  // Silent attempts last 1.75 s and the delays are 0.2, 0.4 and 0.8 s, so dials fall at about 0,
  // 1.95, 4.1 and 6.65 s: four within nine seconds.
  advance(9);
  const auto made = connections.made();
  ASSERT_GE(made.size(), 4u);
  // The first attempt dialled the stored address before the host showed up.
  EXPECT_EQ(made[0]->endpoint().kind(), Endpoint::Kind::hostPort);
  const Endpoint::Kind kinds[] = {Endpoint::Kind::browsed, Endpoint::Kind::hostPort, Endpoint::Kind::browsed};
  // failures 1, 2, 3 after the first loss: stored, browsed, stored ... with two candidates.
  for (std::size_t i = 1; i < 4; ++i) {
    // The attempt index equals the failure count. At 1 the stored address has index 1 % 2 = 1, and
    // at 2 the browsed one has index 0.
    const auto kind = made[i]->endpoint().kind();
    EXPECT_EQ(kind, (i % 2 == 0) ? kinds[0] : kinds[1]) << i;
  }
}

TEST_F(ControllerFixture, NothingToDialSaysSearchingThenNotFound) {
  // Without a stored address and before any browse result there is no candidate, so startLink only
  // reports and schedules another look.
  client->connect(host.mac(std::nullopt));
  advance(4.9);
  auto early = statuses();
  // Many retries ran in these 4.9 s, each emitting Searching, yet only the first is published.
  ASSERT_EQ(early.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<status::Searching>(early[0]));
  advance(0.3);
  auto later = statuses();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<status::NotFound>(later[0]));
  EXPECT_EQ(connections.count(), 0u);
  // With a resume secret held the search never reports not found.
  Probe::setResume(*client, ControllerClient::Resume(host.macID, Bytes(32, 1)));
  // failures_ is still 0, so the next look comes within 0.1 s. It now finds a held secret, and
  // that check comes before the one for elapsed time.
  advance(0.2);
  auto held = statuses();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<status::Searching>(held[0]));
  // The target showing up starts a link at once.
  browser.emit({FakeBrowser::result("Studio", host.macID, std::nullopt)});
  sync();
  EXPECT_EQ(connections.count(), 1u);
  EXPECT_TRUE(Probe::inSession(*client));
}

// Each row sets up a link, forces the state that linkLost reads, loses the link and checks the
// first status emitted, the failure count and whether a dial or a timer follows.
TEST_F(ControllerFixture, LosingALinkFollowsTheFirstMatchingRule) {
  struct Case {
    const char* what;
    bool session;
    int failures;  // before the loss
    bool denied;
    bool resume;
    bool browsed;
    double searched;  // seconds since the search started
    // Positions in the status variant: 4 is Searching, 5 NotFound, 6 PairingRejected and 7
    // LocalNetworkDenied.
    std::optional<std::size_t> status;  // index of the emitted case, if any
  };
  // The rows follow linkLost's order. A session or a denial reports even at low counts. Below
  // three failures it stays silent: 1 becomes 2 in "early", despite 9 s of searching. A resume
  // secret silences "resume" although the host was browsed. "browsed" reports a rejection at once,
  // while "late" and "soon" lie on either side of the not-found limit of about 5 s.
  const Case cases[] = {
      {"session", true, 2, false, false, false, 0, 4},
      {"denied", false, 0, true, false, false, 0, 7},
      {"early", false, 1, false, false, false, 9, std::nullopt},
      {"resume", false, 5, false, true, true, 9, std::nullopt},
      {"browsed", false, 5, false, false, true, 0, 6},
      {"late", false, 5, false, false, false, 5.5, 5},
      {"soon", false, 5, false, false, false, 4.5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fresh = ControllerClient::create(config());
    host.answerHellos = c.session;
    // Rows that need viaBrowse get no stored address, so the link can only come from the browse
    // result emitted below.
    PairedMac mac = host.mac(c.browsed ? std::nullopt : std::optional<std::string>("192.168.1.20:5000"));
    fresh->connect(mac);
    settle(*fresh);
    if (c.browsed) {
      browser.emit({FakeBrowser::result("Studio", host.macID, "1")});
    }
    settle(*fresh);
    ASSERT_TRUE(Probe::hasLink(*fresh));
    if (c.resume) Probe::setResume(*fresh, ControllerClient::Resume(host.macID, Bytes(32, 1)));
    Probe::onQueue(*fresh, [&c](ControllerClient&) {});
    Probe::setFailures(*fresh, c.failures);
    clock->set(clock->now() + c.searched);
    // Drops the statuses of the set-up. This must come before the denial is reported, because that
    // report publishes LocalNetworkDenied itself and linkLost's repeat is then swallowed.
    while (fresh->status().poll()) {
    }
    if (c.denied) connections.last()->report({DatagramConnection::State::waiting, 0, true});
    settle(*fresh);
    const std::size_t before = connections.count();
    Probe::linkLost(*fresh);
    std::vector<ConnectionStatus> got;
    while (auto s = fresh->status().poll()) got.push_back(*s);
    if (c.session) {
      EXPECT_EQ(Probe::failures(*fresh), 0);
      // A lost session calls startLink directly instead of waiting for a timer.
      EXPECT_EQ(connections.count(), before + 1);  // dialled again at once
    } else {
      EXPECT_EQ(Probe::failures(*fresh), c.failures + 1);
      EXPECT_TRUE(Probe::hasRetry(*fresh));
    }
    if (c.status) {
      ASSERT_FALSE(got.empty());
      // Only the first status is compared, since a lost session can go on to emit Connecting after
      // Searching.
      EXPECT_EQ(got.front().index(), *c.status);
    } else {
      EXPECT_TRUE(got.empty());
    }
    clock->advance(0);
  }
}

// linkLost returns before counting a failure when there is no current link, and scheduleRetry
// returns while paused, so neither leaves a timer behind.
TEST_F(ControllerFixture, ALostLinkThatIsNotCurrentOrWhilePausedDoesNothingMore) {
  host.answerHellos = false;
  client->connect(host.mac());
  sync();
  client->pause();
  sync();
  Probe::linkLost(*client);  // no link: ignored
  EXPECT_FALSE(Probe::hasRetry(*client));
  Probe::scheduleRetry(*client);  // paused: nothing scheduled
  EXPECT_FALSE(Probe::hasRetry(*client));
}

TEST_F(ControllerFixture, OfflineVisitsSetTheBackOff) {
  host.answerHellos = false;
  client->connect(host.mac());
  sync();
  const struct {
    int failures;
    int offline;
    double delay;
  } cases[] = {{0, 0, 0.1}, {3, 0, 0.8}, {9, 0, 5}, {0, 1, 5}, {7, 3, 20}, {0, 5, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    client->disconnect();
    client->connect(host.mac());
    sync();
    Probe::onQueue(*client, [](ControllerClient&) {});
    Probe::setFailures(*client, c.failures);
    Probe::setOfflineVisits(*client, c.offline);
    const std::size_t before = connections.count();
    Probe::onQueue(*client, [](ControllerClient&) {});
    // Close the link without a loss, then schedule as a lost attempt would.
    client->pause();
    client->unpause();
    sync();
    // Set again right before the retry is scheduled, so the delay is worked out from this row's
    // values whatever the reconnecting did to the counters.
    Probe::setFailures(*client, c.failures);
    Probe::setOfflineVisits(*client, c.offline);
    Probe::onQueue(*client, [](ControllerClient& x) { ControllerClientProbe::closeAndRetry(x); });
    const std::size_t closed = connections.count();
    // One millisecond short of the delay nothing may be dialled; the next step ends one
    // millisecond past it and must bring exactly one attempt.
    clock->advance(c.delay - 0.001);
    sync();
    EXPECT_EQ(connections.count(), closed);
    clock->advance(0.002);
    sync();
    EXPECT_EQ(connections.count(), closed + 1);
    (void)before;
  }
}

TEST_F(ControllerFixture, AReplacedRetryIsCancelled) {
  // An earlier retry must not fire and start an attempt before the later one's back-off.
  host.answerHellos = false;
  client->connect(host.mac());
  sync();
  Probe::onQueue(*client, [](ControllerClient& x) { ControllerClientProbe::closeAndRetry(x); });  // 0.1 s
  Probe::setFailures(*client, 5);
  Probe::scheduleRetry(*client);  // 3.2 s, replacing it
  const std::size_t made = connections.count();
  // Far past the first timer's 0.1 s but short of 3.2 s, so a dial here could only come from the
  // replaced timer. The next step reaches 3.3 s, where the later one has fired.
  clock->advance(3.1);
  sync();
  EXPECT_EQ(connections.count(), made);
  clock->advance(0.2);
  sync();
  EXPECT_EQ(connections.count(), made + 1);
}

// Browsing.

TEST_F(ControllerFixture, BrowsingTwiceMakesOneBrowserAndAFailedOneIsReplaced) {
  client->startBrowsing();
  client->startBrowsing();
  sync();
  // The second call finds browsing already under way and must not make another browser.
  EXPECT_EQ(browser.made(), 1);
  EXPECT_TRUE(browser.loopbackOnly() == false);
  // A failure stops the browser without publishing any status, and the next startBrowsing has to
  // build a new one.
  browser.emitState({BrowserState::Kind::failed, -65537});
  sync();
  EXPECT_FALSE(browser.running());
  EXPECT_TRUE(statuses().empty());
  client->startBrowsing();
  sync();
  EXPECT_EQ(browser.made(), 2);
  client->stopBrowsing();
  sync();
  EXPECT_FALSE(browser.running());
}

// Eleven results go in and eight come out: two lack an id or the whole TXT record, and two share
// the id a1.
TEST_F(ControllerFixture, BrowseResultsArePublishedSortedCleanedAndVersioned) {
  client->startBrowsing();
  sync();
  std::vector<BrowseResult> results{
      FakeBrowser::result("Studio", "a1", "1"),
      FakeBrowser::result("attic", "a2", "+1"),
      FakeBrowser::result("Attic", "a3", "-3"),
      FakeBrowser::result("Zed", "a4", "1.0"),
      FakeBrowser::result("\xE2\x80\xAE" "Evil\nName", "a5", "one"),
      FakeBrowser::result("Empty", "a6", ""),
      FakeBrowser::result("None", "a7", std::nullopt),
      FakeBrowser::result("Big", "a8", "9223372036854775808"),
      FakeBrowser::result("Later", "a1", "1"),  // same id: the later one wins
  };
  BrowseResult noID = FakeBrowser::result("NoID", "x", "1");
  noID.txt = std::vector<std::pair<std::string, std::string>>{{"v", "1"}};
  BrowseResult noTXT = FakeBrowser::result("NoTXT", "y", "1");
  noTXT.txt.reset();
  results.push_back(noID);
  results.push_back(noTXT);
  browser.emit(results);
  sync();
  auto list = client->macs().poll();
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> names;
  for (const auto& m : *list) names.push_back(m.name);
  // The order is by byte value, so capitals come before small letters and "attic" is last. In the
  // fifth result the leading bytes are gone and the newline has become a space.
  EXPECT_EQ(names, (std::vector<std::string>{"Attic", "Big", "Empty", "Evil Name", "Later", "None", "Zed", "attic"}));
  std::map<std::string, std::optional<std::int64_t>> versions;
  for (const auto& m : *list) versions[m.id] = m.version;
  // A version must be a whole decimal number with an optional sign. "+1" reads as 1 and "-3" is
  // kept, while "1.0", "one" and an empty text give none. The value for a8 is one above the
  // largest signed 64-bit number, so it also gives none instead of wrapping.
  EXPECT_EQ(versions["a1"], 1);
  EXPECT_EQ(versions["a2"], 1);
  EXPECT_EQ(versions["a3"], -3);
  EXPECT_EQ(versions["a4"], std::nullopt);
  EXPECT_EQ(versions["a5"], std::nullopt);
  EXPECT_EQ(versions["a6"], std::nullopt);
  EXPECT_EQ(versions["a7"], std::nullopt);
  EXPECT_EQ(versions["a8"], std::nullopt);
  // An equal update is published again.
  browser.emit(results);
  sync();
  // Unlike statuses, host lists are not compared with the previous one.
  EXPECT_TRUE(client->macs().poll().has_value());
}

TEST_F(ControllerFixture, ABrowsedHostOfAnotherVersionIsNotDialled) {
  client->connect(host.mac(std::nullopt));
  sync();
  browser.emit({FakeBrowser::result("Studio", host.macID, "2")});
  sync();
  auto all = statuses();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), ConnectionStatus{status::VersionMismatch{2}});
  // The stated version is checked before any address is gathered, so the mismatch is reported
  // without opening a connection.
  EXPECT_EQ(connections.count(), 0u);
}

TEST_F(ControllerFixture, LocalNetworkDenialIsReportedOnceAndClearedWhenReady) {
  client->startBrowsing();
  sync();
  browser.emitState({BrowserState::Kind::waiting, policyDeniedError});
  browser.emitState({BrowserState::Kind::waiting, policyDeniedError});
  // Another error code while waiting neither reports anything nor lifts the denial; only the ready
  // state below clears it, and it does so without a status.
  browser.emitState({BrowserState::Kind::waiting, -65563});
  sync();
  auto all = statuses();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<status::LocalNetworkDenied>(all[0]));
  EXPECT_TRUE(Probe::networkDenied(*client));
  browser.emitState({BrowserState::Kind::ready, std::nullopt});
  sync();
  EXPECT_FALSE(Probe::networkDenied(*client));
  EXPECT_TRUE(statuses().empty());
}

TEST_F(ControllerFixture, StoppedBrowsingKeepsWhatWasFound) {
  client->startBrowsing();
  sync();
  browser.emit({FakeBrowser::result("Studio", host.macID, "1")});
  sync();
  client->stopBrowsing();
  sync();
  // There is no stored address, so the endpoint dialled below has to come from the result found
  // before browsing stopped.
  client->connect(host.mac(std::nullopt));
  sync();
  ASSERT_GE(connections.count(), 1u);
  EXPECT_EQ(connections.made()[0]->endpoint().kind(), Endpoint::Kind::browsed);
  EXPECT_TRUE(Probe::inSession(*client));
}

}  // namespace
}  // namespace qx::testing
