#pragma once
// The host's presence outside the home network while outside reach is on: its outside UDP
// socket, the rendezvous connection, the STUN probe and the port mapping, plugged into the host
// service's outside hooks. Everything runs on the service's queue; start() and stop() return at
// once. Made with nothing started, in state off, with no observer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kit/outside/AwayConfig.hpp"
#include "kit/outside/PortMapper.hpp"
#include "kit/outside/RendezvousHost.hpp"
#include "kit/outside/RendezvousSocket.hpp"
#include "kit/outside/ServerAddress.hpp"
#include "kit/outside/StunProbe.hpp"
#include "kit/protocol/Candidate.hpp"
#include "kit/protocol/Net.hpp"
#include "kit/protocol/UDPSocket.hpp"
#include "kit/security/HostIdentity.hpp"
#include "kit/service/HostService.hpp"

namespace qx {
class Timer;

class AwayHost : public std::enable_shared_from_this<AwayHost> {
 public:
  enum class State : std::uint8_t { off, connecting, online, offline };

  static constexpr double tickInterval = 0.1;

  // What the host reaches the world through; every empty member takes the real one.
  struct Options {
    RendezvousSocket::Connect connect;                       // the platform's web socket
    ServerAddress::ResolveName resolve;                      // the system resolver
    std::function<std::vector<Net::Interface>()> interfaces;  // Net::interfaces
    std::function<double()> unixNow;                         // wall-clock seconds, for tickets
    double pingInterval = 60;                                // the rendezvous keep-alive
  };

  // mapper may be null (no port mapping).
  static std::shared_ptr<AwayHost> make(std::shared_ptr<HostService> service, const HostIdentity& identity,
                                        const AwayConfig& config, std::shared_ptr<PortMapper> mapper);
  static std::shared_ptr<AwayHost> make(std::shared_ptr<HostService> service, const HostIdentity& identity,
                                        const AwayConfig& config, std::shared_ptr<PortMapper> mapper,
                                        Options options);
  ~AwayHost();
  AwayHost(const AwayHost&) = delete;
  AwayHost& operator=(const AwayHost&) = delete;

  // Both hold this object until their steps have run, so stopping and dropping at once works.
  void start();
  void stop();
  // Told each change of state, on the service's queue (set it before start()).
  void setOnState(std::function<void(State)> onState);

  // Wait for the service's queue: never call them on it.
  State state();
  std::vector<Candidate> candidates();

  static std::string_view name(State state);

 private:
  AwayHost(std::shared_ptr<HostService> service, const HostIdentity& identity, const AwayConfig& config,
           std::shared_ptr<PortMapper> mapper, Options options);

  void startOnQueue();
  void stopOnQueue();
  void makeProbe();
  void receive(const Bytes& datagram, const PeerAddress& sender);
  void tick();
  void rendezvousState(const RendezvousHost::State& state);
  void setState(State state);
  std::vector<Candidate> candidatesOnQueue() const;

  const std::shared_ptr<HostService> service_;
  const HostIdentity identity_;
  const AwayConfig config_;
  const std::shared_ptr<PortMapper> mapper_;
  Options options_;

  std::shared_ptr<UDPSocket> socket_;
  std::shared_ptr<RendezvousHost> rendezvous_;
  std::optional<StunProbe> stun_;
  std::uint64_t stunLookup_ = 0;
  std::optional<PeerAddress> srflx_;
  std::optional<PeerAddress> mapped_;
  std::unique_ptr<Timer> timer_;
  State state_ = State::off;
  std::function<void(State)> onState_;
};

}  // namespace qx
