/*
 * Drives a visit over a fake socket, so that every text, frame and end comes exactly when a test
 * wants it. The fixture makes the visit on its queue, sends a hello at once and gathers what
 * onMessage and onClose deliver. Tests then play the service through service.last() and read the
 * gathered lists. Together they pin down that a refusal is only remembered when its text arrives
 * and is reported when the visit ends, once.
 */
#include "kit/outside/RendezvousVisit.hpp"

#include <gtest/gtest.h>

#include "kit/outside/FakeRendezvousSocket_test.hpp"
#include "kit/outside/OutsideLog.hpp"

namespace qx {
namespace {

using testing::FakeRendezvousService;
using V = RendezvousVisit;
using Socket = RendezvousSocket;

class RendezvousVisitTest : public ::testing::Test {
 protected:
  // The handlers are set in the same queue task as make, so even a base refused at once still
  // finds onClose in place.
  std::shared_ptr<V> open(const std::string& base = "http://127.0.0.1:8700") {
    return queue.sync([&] {
      auto v = V::make(*http::Url::parse(base), "00112233445566778899aabbccddeeff", queue, service.connect());
      v->onMessage = [this](Bytes m) { messages.push_back(std::move(m)); };
      v->onClose = [this](std::optional<V::Refusal> r) { closes.push_back(std::move(r)); };
      // A visit can be without a task, as it is after its end, so the hello goes out only where
      // there is one.
      if (v->task()) v->task()->sendBinary(Bytes{'h', 'i'});
      return v;
    });
  }
  // messages and closes are declared after visit and would be destroyed before it, so the visit
  // has to go first, and on its queue.
  void TearDown() override {
    queue.sync([&] { visit.reset(); });
  }

  Queue queue{"test.visit"};
  FakeRendezvousService service;
  std::shared_ptr<V> visit;
  std::vector<Bytes> messages;
  std::vector<std::optional<V::Refusal>> closes;
};

TEST_F(RendezvousVisitTest, EachEndGivesItsRefusalOnce) {
  struct Case {
    std::vector<std::string> texts;
    Socket::End end;
    V::Refusal expected;
  };
  // The last row has all the rules at once: "garbage" is skipped, the later busy replaces the
  // offline, and its 7 seconds win over code 4404, which alone means Offline. A retryAfter sent as
  // the string "5" counts as missing and gives 60.
  const std::vector<Case> cases = {
      {{R"({"t":"busy"})"}, Socket::ClosedByPeer{1000}, V::Busy{60}},
      {{R"({"t":"slow-down","retryAfter":5})"}, Socket::Failed{}, V::Busy{5}},
      {{R"({"t":"offline"})"}, Socket::ClosedByPeer{1000}, V::Offline{}},
      {{}, Socket::ClosedByPeer{4404}, V::Offline{}},
      {{}, Socket::ClosedByPeer{1011}, V::Other{}},
      {{}, Socket::Failed{}, V::Other{}},
      {{R"({"t":"busy","retryAfter":"5"})"}, Socket::ClosedByPeer{1000}, V::Busy{60}},
      {{R"({"t":"offline"})", "garbage", R"({"t":"busy","retryAfter":7})"}, Socket::ClosedByPeer{4404}, V::Busy{7}},
  };
  for (const auto& c : cases) {
    closes.clear();
    visit = open();
    auto& socket = service.last();
    EXPECT_EQ(socket.url.text(), "ws://127.0.0.1:8700/v1/c/00112233445566778899aabbccddeeff");
    socket.open();
    for (const auto& text : c.texts) socket.text(text);
    socket.end(c.end);
    // A second end must add nothing to closes.
    socket.end(Socket::Failed{});
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], std::optional<V::Refusal>(c.expected));
    EXPECT_FALSE(queue.sync([&] { return bool(visit->task()); }));
  }
}

TEST_F(RendezvousVisitTest, TheHelloGoesFirstAndMessagesAfterARefusalStillArrive) {
  visit = open();
  auto& socket = service.last();
  // Checked before the socket opens: the hello has already been handed over.
  EXPECT_EQ(socket.binaries, (std::vector<Bytes>{Bytes{'h', 'i'}}));
  socket.open();
  socket.text(R"({"t":"busy","retryAfter":3})");
  socket.binary(Bytes{'r'});
  EXPECT_EQ(messages, (std::vector<Bytes>{Bytes{'r'}}));
  // The refusal text alone does not end the visit.
  EXPECT_TRUE(closes.empty());
}

TEST_F(RendezvousVisitTest, TheOwnersCloseReportsNoRefusalAndLaterEventsNothing) {
  visit = open();
  auto& socket = service.last();
  socket.open();
  socket.text(R"({"t":"offline"})");
  // The first close decides: its empty refusal is reported even though an offline text came
  // before, and neither the second close nor the later 4404 adds anything.
  queue.sync([&] {
    visit->task()->close(V::normalClose);
    visit->close(std::nullopt);
    visit->close(V::Other{});
  });
  socket.end(Socket::ClosedByPeer{4404});
  EXPECT_EQ(socket.closedWith, std::optional<std::uint16_t>(1000));
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], std::nullopt);
}

TEST_F(RendezvousVisitTest, ARefusedBaseEndsAtOnceWithOther) {
  std::vector<std::string> lines;
  // The writer refers to the local lines, so the previous one has to be put back before the test
  // returns.
  auto previous = setOutsideLogWriter([&](const std::string& line) { lines.push_back(line); });
  visit = open("http://198.51.100.7:8700/?k=SECRETQUERY");
  // An empty task lets the close that make left on the queue run before the checks.
  queue.sync([] {});
  setOutsideLogWriter(previous);
  EXPECT_TRUE(service.sockets.empty());
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], std::optional<V::Refusal>(V::Other{}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("SECRETQUERY"), std::string::npos);
}

}  // namespace
}  // namespace qx
