#pragma once
// Shared pieces of the relay and race benchmarks: one coturn per process and a pump that
// drives a TurnClient from the benchmark's thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "kit/outside/TurnClient.hpp"
#include "testing/CoturnServer.hpp"
#include "testing/UdpEndpoint.hpp"
#include "testing/outside/RaceDriver.hpp"

namespace qx::bench {

// Started on first use; nothing when turnserver is missing or does not start.
inline testing::CoturnServer* coturn() {
  static std::unique_ptr<testing::CoturnServer> server = []() -> std::unique_ptr<testing::CoturnServer> {
    if (!testing::CoturnServer::available()) return nullptr;
    try {
      return std::make_unique<testing::CoturnServer>();
    } catch (...) {
      return nullptr;
    }
  }();
  return server.get();
}

struct RelayClient {
  testing::UdpEndpoint socket = testing::UdpEndpoint::loopback();
  PeerAddress server;
  std::shared_ptr<TurnClient> client;

  explicit RelayClient(testing::CoturnServer& s) : server(s.address()) {
    client = TurnClient::make(s.user().name, s.user().password,
                              [this](std::span<const std::uint8_t> b) { socket.send(b, this->server); });
  }

  // Feeds datagrams from the server to the client and ticks it until done() or the limit.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
            std::function<void(std::pair<Bytes, PeerAddress>)> onRelayed = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      if (auto d = socket.receive(std::chrono::milliseconds(1)); d && d->second == server) {
        if (auto r = client->receive(d->first, testing::monotonicSeconds()); r && onRelayed) onRelayed(std::move(*r));
      }
      client->tick(testing::monotonicSeconds());
    }
    return done();
  }

  bool allocate() {
    client->allocate(testing::monotonicSeconds());
    return pump([&] { return std::holds_alternative<TurnClient::Allocated>(client->state()); });
  }
  PeerAddress relayed() const { return std::get<TurnClient::Allocated>(client->state()).relayed; }
};

}  // namespace qx::bench
