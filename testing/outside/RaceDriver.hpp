#pragma once
// A minimal driver of PathRace over real sockets, for race tests and benchmarks (not
// production code): probes are small datagrams that an Echo answers unchanged; relayed probes
// go through a TurnClient whose server datagrams arrive on the same socket.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "kit/outside/PathRace.hpp"
#include "kit/outside/TurnClient.hpp"
#include "kit/protocol/Candidate.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {

// Answers every datagram to its sender with the same bytes, on its own thread.
class Echo {
 public:
  explicit Echo(UdpEndpoint socket);
  ~Echo();
  Echo(const Echo&) = delete;
  Echo& operator=(const Echo&) = delete;
  const PeerAddress& address() const { return socket_.address(); }

 private:
  UdpEndpoint socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double monotonicSeconds();

class RaceDriver {
 public:
  struct Relay {
    std::shared_ptr<TurnClient> client;  // sends to server through the driver's socket
    PeerAddress server;
  };
  struct Outcome {
    std::optional<double> firstCurrentAfter;  // seconds from start to the first record that returned true
    std::vector<PathRace::Path> becameCurrent;
    int sendErrors = 0;
  };

  // The socket must outlive the driver; with a relay, its client's send must go to
  // relay->server through this socket.
  RaceDriver(UdpEndpoint& socket, std::vector<Candidate> candidates, bool forceRelay, std::optional<Relay> relay,
             double tick);

  PathRace& race() { return *race_; }

  // Restarts the race at now and ticks until a path is current (stopAtFirst) or limit passes.
  Outcome run(std::chrono::microseconds limit, bool stopAtFirst);

 private:
  void sendProbe(const PathRace::Path& path, double now, Outcome& outcome);
  void answer(const Bytes& payload, const PathRace::Path& path, double now, double started, Outcome& outcome);

  UdpEndpoint& socket_;
  std::vector<Candidate> candidates_;
  bool forceRelay_;
  std::optional<Relay> relay_;
  double tick_;
  std::optional<PathRace> race_;
  std::uint64_t nextProbe_ = 1;
  std::map<std::uint64_t, double> sentAt_;
};

}  // namespace qx::testing
