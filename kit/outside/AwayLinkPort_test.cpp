/*
 * Exercises the port as an owner meets it, without a network: a factory yields a port or an error,
 * and what the owner asks comes back as events inside the same call. The port here keeps its
 * arguments in plain members, and its event handler has to be set before a call whose event
 * matters. The second test pins the positions and the equality of the event and refusal cases.
 */
#include "kit/outside/AwayLinkPort.hpp"

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.hpp"

namespace qx {
namespace {

// The smallest port: records what the owner asked for and reports what a test feeds it.
class RecordingPort final : public AwayLinkPort {
 public:
  // Runs the callback inside the call, which the port permits, and stores nothing, so it cannot
  // run a second time.
  void gather(Gathered then) override { then({}); }
  void openVisit(Bytes hello) override { visits.push_back(std::move(hello)); }
  void startRace(std::vector<Candidate> candidates, std::optional<Bytes> ticket) override {
    raced = std::move(candidates);
    this->ticket = std::move(ticket);
  }
  void tick() override {}
  void pathAnswered(const PathRace::Path& path, double) override {
    // Set before the event goes out, so a handler that asks for currentPath() already sees the new
    // path.
    current = path;
    if (onEvent) onEvent(Chosen{path});
  }
  void send(ByteView bytes) override { sent.emplace_back(bytes.begin(), bytes.end()); }
  void send(ByteView bytes, const PathRace::Path&) override { sent.emplace_back(bytes.begin(), bytes.end()); }
  void migrate() override { current.reset(); }
  void close() override {
    if (onEvent) onEvent(Refused{});
  }
  std::optional<PathRace::Path> currentPath() const override { return current; }
  void setSeal(Seal s) override { seal = std::move(s); }
  void setOnEvent(OnEvent e) override { onEvent = std::move(e); }
  void setDirectBlockedUntil(double until) override { blockedUntil = until; }

  std::vector<Bytes> visits;
  std::vector<Bytes> sent;
  std::vector<Candidate> raced;
  std::optional<Bytes> ticket;
  std::optional<PathRace::Path> current;
  Seal seal;
  OnEvent onEvent;
  double blockedUntil = 0;
};

TEST(AwayLinkPort, AFactoryMakesAPortTheOwnerDrivesThroughItsEvents) {
  AwayLinkPort::Factory factory = [](const AwayConfig&, const std::string& hostID,
                                     Queue&) -> std::expected<std::shared_ptr<AwayLinkPort>, std::error_code> {
    // An empty host ID is how a test makes this factory fail.
    if (hostID.empty()) return std::unexpected(std::make_error_code(std::errc::address_in_use));
    return std::make_shared<RecordingPort>();
  };
  Queue queue("test.port");
  const AwayConfig config(*http::Url::parse("http://127.0.0.1:1"), std::nullopt, std::nullopt, true, false, {},
                          std::nullopt);
  // error() is defined just for a result without a value, so this also relies on the factory
  // having refused.
  EXPECT_EQ(factory(config, "", queue).error(), std::make_error_code(std::errc::address_in_use));
  auto made = factory(config, "00112233445566778899aabbccddeeff", queue);
  ASSERT_TRUE(made.has_value());
  auto port = *made;

  std::vector<AwayLinkPort::Event> events;
  port->setOnEvent([&](const AwayLinkPort::Event& event) { events.push_back(event); });
  const auto path = PathRace::Path::direct(*PeerAddress::parse("127.0.0.1:5000"));
  EXPECT_FALSE(port->currentPath());
  port->pathAnswered(path, 12);
  EXPECT_EQ(port->currentPath(), path);
  port->close();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], AwayLinkPort::Event{AwayLinkPort::Chosen{path}});
  EXPECT_EQ(events[1], AwayLinkPort::Event{AwayLinkPort::Refused{}});
}

TEST(AwayLinkPort, EventAndRefusalCasesKeepTheirOrder) {
  using E = AwayLinkPort::Event;
  // The index is the position in the variant, Mailbox 0 through RelayLimit 4, so a case inserted
  // before the last one shifts an index checked here.
  EXPECT_EQ(E{AwayLinkPort::Mailbox{}}.index(), 0u);
  const E datagram = AwayLinkPort::Datagram{{}, PathRace::Path::relay(*PeerAddress::parse("192.0.2.1:1"))};
  EXPECT_EQ(datagram.index(), 1u);
  EXPECT_EQ(E{AwayLinkPort::RelayLimit{}}.index(), 4u);
  using R = RendezvousVisit::Refusal;
  EXPECT_EQ(R{RendezvousVisit::Busy{5}}.index(), 0u);
  EXPECT_EQ(R{RendezvousVisit::Other{}}.index(), 2u);
  // Equality looks at the payload as well: the same case with another wait is a different refusal.
  EXPECT_NE(R{RendezvousVisit::Busy{5}}, R{RendezvousVisit::Busy{6}});
  EXPECT_EQ((AwayLinkPort::Refused{R{RendezvousVisit::Offline{}}}),
            (AwayLinkPort::Refused{R{RendezvousVisit::Offline{}}}));
}

}  // namespace
}  // namespace qx
