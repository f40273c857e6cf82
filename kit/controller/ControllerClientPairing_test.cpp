// Pairing from a code against the fake host, in virtual time.
#include <gtest/gtest.h>

#include "kit/controller/ControllerClient.hpp"
#include "kit/protocol/Hex.hpp"
#include "testing/controller/ControllerFixture.hpp"

namespace qx::testing {
namespace {

using Result = ControllerClient::PairResult;

class PairingFixture : public ControllerFixture {
 public:
  // The address lets an attempt dial at once; tests about browsing reset code.host first.
  PairingCode code = PairingCode::make("00112233445566778899aabbccddeeff", std::string("192.168.1.20:5000"));

  // A zero wait only polls the future. Blocking on it would hang, because virtual time moves only
  // when the test advances it.
  static bool ready(std::future<Result>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Returns the virtual time of each pairing hello the host heard, so tests can check both their
  // number and their spacing.
  std::vector<double> pairingHellos() {
    std::vector<double> out;
    for (const auto& h : host.heard()) {
      if (h.packet) {
        if (const auto* hello = std::get_if<HelloBody>(&*h.packet)) {
          if (hello->mode == HelloBody::Mode::pairing) out.push_back(h.at);
        }
      }
    }
    return out;
  }
  PairingGrant grant(std::string name = "Granted", Bytes hostID = Bytes(16, 0xAB)) {
    PairingGrant g;
    // Each byte 0x0F turns into "0f" in hex, which gives the 32-character device ID the grant test
    // expects.
    g.deviceID.fill(0x0F);
    g.key.fill(0x33);
    g.hostID = std::move(hostID);
    g.macName = std::move(name);
    return g;
  }
};

// Ticks fall at 0, 0.3, 0.6 and so on. The one at 7.8 s is the 27th and sends the last hello; the
// one at 8.1 s finds the deadline passed and ends the attempt without sending.
TEST_F(PairingFixture, ASilentHostGetsTwentySevenHellosThenNoReply) {
  const double start = clock->now();
  auto result = client->pair(code, "Phone");
  advance(8.0);
  // No tick falls between 7.8 and 8.1 s, so the attempt is still open at 8.0 s.
  EXPECT_FALSE(ready(result));
  advance(0.1);
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get(), Result(std::unexpected(PairingError::noReply)));
  const auto hellos = pairingHellos();
  ASSERT_EQ(hellos.size(), 27u);
  EXPECT_NEAR(hellos.back() - start, 7.8, 1e-9);
  // Its connection goes 0.05 s after the result.
  EXPECT_FALSE(connections.last()->cancelled());
  advance(0.05);
  EXPECT_TRUE(connections.last()->cancelled());
}

TEST_F(PairingFixture, AHostNotOnTheNetworkIsNotFoundAndBrowsingGoesOn) {
  code.host.reset();
  auto result = client->pair(code, "Phone");
  // This passes the tick at 8.1 s, the first one beyond the deadline.
  advance(8.2);
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get(), Result(std::unexpected(PairingError::macNotFound)));
  EXPECT_EQ(connections.count(), 0u);
  // Ending the attempt does not stop the browsing it started.
  EXPECT_TRUE(browser.running());
}

TEST_F(PairingFixture, AHostFoundByBrowsingIsDialled) {
  code.host.reset();
  host.code = code;
  auto result = client->pair(code, "Phone");
  // The first tick must run before the browse result arrives: it finds no endpoint and starts
  // browsing. The tick at 0.3 s then finds the entry and dials.
  sync();
  browser.emit({FakeBrowser::result("Studio", code.macID, "1")});
  advance(0.3);
  ASSERT_EQ(connections.count(), 1u);
  EXPECT_EQ(connections.last()->endpoint().kind(), Endpoint::Kind::browsed);
  EXPECT_TRUE(host.pairingSession());
}

// The callback runs once, on the answer. From then on each tick sends a ping in place of a hello,
// until the approval deadline turns the silence into a refusal.
TEST_F(PairingFixture, TheAnswerWaitsForTheUserWithPings) {
  host.code = code;
  std::atomic<int> waiting{0};
  auto result = client->pair(code, "Phone", [&waiting] { waiting += 1; });
  sync();
  EXPECT_EQ(waiting.load(), 1);
  ASSERT_TRUE(host.pairingSession());
  advance(100);
  EXPECT_FALSE(ready(result));  // the deadline moved to 120 s after the answer
  // 100 s at one ping each 0.3 s makes about 333; the bound leaves some room.
  EXPECT_GE(host.packets<Ping>().size(), 300u);
  // The answer came during the first sync, before a second tick could repeat the hello.
  EXPECT_EQ(pairingHellos().size(), 1u);
  // In total 120.4 s have passed, so the tick near 120.3 s has found the 120 s deadline exceeded.
  advance(20.4);
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get(), Result(std::unexpected(PairingError::denied)));
  EXPECT_EQ(waiting.load(), 1);
}

TEST_F(PairingFixture, AByeAfterTheAnswerIsARefusal) {
  host.code = code;
  auto result = client->pair(code, "Phone");
  sync();
  // The channel is already open here, so this bye travels sealed and is read by the branch that
  // waits for a grant.
  host.send(Packet{ByeReason::denied});
  sync();
  ASSERT_TRUE(ready(result));
  EXPECT_EQ(result.get(), Result(std::unexpected(PairingError::denied)));
}

TEST_F(PairingFixture, AGrantMakesTheRecordAfterTheBye) {
  // The two cases cover the name in the grant against the name from the answer, and a record with
  // and without a host ID.
  struct Case {
    std::string grantName;
    Bytes hostID;
    std::string name;
    std::optional<std::string> hostIDText;
  };
  const Case cases[] = {{"Granted", Bytes(16, 0xAB), "Granted", hexString(Bytes(16, 0xAB))},
                        {"", Bytes(16, 0), "Studio", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.code = code;
    // The packets of the previous case are forgotten, so the check below finds exactly one bye.
    host.clear();
    auto result = client->pair(code, "Phone");
    sync();
    host.send(Packet{grant(c.grantName, c.hostID)});
    sync();
    ASSERT_TRUE(ready(result));
    auto got = result.get();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->id, code.macID);
    EXPECT_EQ(got->name, c.name);
    EXPECT_EQ(got->deviceID, std::string(32, '0').replace(0, 32, "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"));
    EXPECT_TRUE(got->key == Bytes(32, 0x33));
    EXPECT_EQ(got->host, code.host);
    EXPECT_EQ(got->pairedAt, Date{800'000'000});
    EXPECT_EQ(got->hostID, c.hostIDText);
    // The host heard the bye that ends its pairing session.
    EXPECT_EQ(host.packets<ByeReason>(), std::vector<ByeReason>{ByeReason::goingAway});
    // The connection outlives the result by 0.05 s, which gives the bye time to leave.
    advance(0.05);
    EXPECT_TRUE(connections.last()->cancelled());
  }
}

TEST_F(PairingFixture, ANewAttemptCancelsTheRunningOne) {
  auto first = client->pair(code, "Phone");
  sync();
  // The host learns the code only after the first attempt has sent its hello, so the first attempt
  // is still unanswered when the second one starts.
  host.code = code;
  auto second = client->pair(code, "Phone");
  sync();
  ASSERT_TRUE(ready(first));
  EXPECT_EQ(first.get(), Result(std::unexpected(PairingError::cancelled)));
  // The second attempt has been answered but not granted, so its future stays open.
  EXPECT_FALSE(ready(second));
  EXPECT_TRUE(host.pairingSession());
}

TEST_F(PairingFixture, ForeignVersions) {
  // A browse result of another version fails an attempt that has no connection yet.
  code.host.reset();
  auto browsed = client->pair(code, "Phone");
  sync();
  browser.emit({FakeBrowser::result("Studio", code.macID, "2")});
  // The first tick ran before the result was emitted; the tick at 0.3 s is the one that sees
  // version 2.
  advance(0.3);
  ASSERT_TRUE(ready(browsed));
  EXPECT_EQ(browsed.get(), Result(std::unexpected(PairingError::versionMismatch)));

  // One datagram of another version is ignored, a second one ends the attempt.
  client = ControllerClient::create(config());
  code.host = "192.168.1.20:5000";
  auto dialled = client->pair(code, "Phone");
  sync();
  // Three bytes pass the length check, and the leading 2 is read as the version.
  connections.last()->deliver(Bytes{2, 6, 0});
  sync();
  EXPECT_FALSE(ready(dialled));
  connections.last()->deliver(Bytes{2, 6, 0});
  sync();
  ASSERT_TRUE(ready(dialled));
  EXPECT_EQ(dialled.get(), Result(std::unexpected(PairingError::versionMismatch)));

  // After the answer they are ignored.
  host.code = code;
  // This attempt replaces the finished one with its own count at zero. The host answers during the
  // sync, so the channel exists before the foreign datagrams arrive.
  auto answered = client->pair(code, "Phone");
  sync();
  ASSERT_TRUE(host.pairingSession());
  connections.last()->deliver(Bytes{2, 6, 0});
  connections.last()->deliver(Bytes{2, 6, 0});
  sync();
  // Without the channel, the same two datagrams would have ended this attempt.
  EXPECT_FALSE(ready(answered));
}

TEST_F(PairingFixture, TheDeviceNameIsCutAtACharacterBoundary) {
  host.code = code;
  // The limit is 64 bytes, not characters: 70 one-byte letters become 64, and 40 two-byte letters
  // (80 bytes) become 32 whole ones (64 bytes).
  const struct {
    std::string name;
    std::string sent;
  } cases[] = {{std::string(70, 'a'), std::string(64, 'a')},
               {[] {
                  std::string s;
                  for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
                  return s;
                }(),
                [] {
                  std::string s;
                  for (int i = 0; i < 32; ++i) s += "\xC3\xA9";
                  return s;
                }()}};
  for (const auto& c : cases) {
    // Each pass cancels the attempt of the pass before, so the host reports the name from the
    // newest hello.
    auto result = client->pair(code, c.name);
    sync();
    EXPECT_EQ(host.pairingName(), c.sent);
  }
}

}  // namespace
}  // namespace qx::testing
