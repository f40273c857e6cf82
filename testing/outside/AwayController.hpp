#pragma once
// A controller from outside for tests and qx-probe: drives an AwayLink on its own queue through
// the steps a real controller takes (gather, the session hello through the visit, the reply from
// the mailbox, the race with the host's candidates and ticket, pongs as path answers, pings
// answered on the path they came by, a 20 ms tick) and offers blocking sends and receives of
// opened packets. Not a controller client: no retries, no video handling.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/outside/AwayConfig.hpp"
#include "kit/outside/AwayLink.hpp"
#include "kit/protocol/Packet.hpp"
#include "testing/TestController.hpp"

namespace qx {
class Queue;
class Timer;
}  // namespace qx

namespace qx::testing {

class AwayController {
 public:
  struct Options {
    // Added after the host's candidates before the race (a test's address that must never be
    // relayed to).
    std::vector<Candidate> extraCandidates;
    AwayLink::Options link;
  };

  AwayController(AwayConfig config, std::string hostID);
  AwayController(AwayConfig config, std::string hostID, Options options);
  ~AwayController();
  AwayController(const AwayController&) = delete;
  AwayController& operator=(const AwayController&) = delete;

  // The session up to the first chosen path; nothing when the visit was refused, the link could
  // not be made or no path was chosen in time (why() says which).
  std::optional<PathRace::Path> connect(ByteView deviceID, ByteView key, Millis timeout = Millis(10'000));
  const std::string& why() const { return why_; }

  // Seals and sends on the chosen path.
  bool send(const Packet& packet);
  // The next packet from the host (pings are answered and pongs used inside).
  std::optional<Packet> receive(Millis timeout);
  std::optional<PathRace::Path> path();
  std::optional<SessionAccept> accepted();

  // When the steps of connect() happened, in seconds after it began (for benchmarks).
  struct Timings {
    std::optional<double> visitOpened;    // gathering done, the hello sent through the visit
    std::optional<double> helloAnswered;  // the host's reply from the mailbox; the race starts
    std::optional<double> chosen;
    // The first datagram that opened under the channel on the chosen path.
    std::optional<double> firstOnPath;
  };
  Timings timings();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::string why_;
};

}  // namespace qx::testing
