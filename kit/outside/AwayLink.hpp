#pragma once
// The controller's link from outside the home network: owns its outside UDP socket, learns its
// public address, gathers its candidates, knocks at the host through a rendezvous visit, races
// direct and relayed paths to the host's candidates and carries the session's sealed datagrams
// over the chosen one; when no direct path answers it relays through TURN with credentials the
// rendezvous service gives for the host's ticket (AwayLinkRelay.cpp). Knows nothing of the
// session. Runs on one queue and keeps no timer: it advances when the owner calls tick().
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kit/outside/AwayConfig.hpp"
#include "kit/outside/AwayLinkPort.hpp"
#include "kit/outside/FairUse.hpp"
#include "kit/outside/PathRace.hpp"
#include "kit/outside/RendezvousSocket.hpp"
#include "kit/outside/RendezvousVisit.hpp"
#include "kit/outside/ServerAddress.hpp"
#include "kit/outside/StunProbe.hpp"
#include "kit/outside/TurnClient.hpp"
#include "kit/protocol/Net.hpp"
#include "kit/protocol/UDPSocket.hpp"

namespace qx {

class AwayLink final : public AwayLinkPort, public std::enable_shared_from_this<AwayLink> {
 public:
  // The outside socket as the link uses it (the real one is a UDPSocket); tests inject senders.
  class Socket {
   public:
    virtual ~Socket() = default;
    virtual std::uint16_t port() const = 0;
    virtual void setOnDatagram(UDPSocket::DatagramHandler handler) = 0;
    virtual void send(ByteView datagram, const PeerAddress& to) = 0;
    virtual void close() = 0;
  };
  using MakeSocket =
      std::function<std::expected<std::shared_ptr<Socket>, std::error_code>(std::optional<PeerAddress> bind, Queue&)>;
  using MakeTurn = std::function<std::shared_ptr<TurnClient>(std::string username, std::string password,
                                                              TurnClient::Send send)>;

  // What the link reaches the world through; every empty member takes the real one.
  struct Options {
    MakeSocket makeSocket;                            // UDPSocket::make
    RendezvousSocket::Connect connect;                // the visit's web socket
    RendezvousVisit::Credential::Fetch fetch;         // Credential::fetch
    RendezvousVisit::Credential::ReportUsed reportUsed;  // Credential::reportUsed
    ServerAddress::ResolveName resolve;               // the system resolver
    MakeTurn makeTurn;                                // TurnClient::make
    std::function<std::vector<Net::Interface>()> interfaces;  // Net::interfaces
    std::function<FairUse::TimePoint()> wallClock;    // the system clock (fair-use month)
    std::optional<std::filesystem::path> settingsFolder;  // SettingsStore::defaultFolder()
  };

  // renewAt = now + ttl − min(ttl / 2, renewalLead); a renewal without a usable answer is tried
  // again renewalRetry later.
  static constexpr double renewalLead = 120;
  static constexpr double renewalRetry = 15;
  static constexpr double gatherTime = 0.5;
  // The relayed bytes reach the stored record at most this often (and when the relay goes).
  static constexpr double fairUseSaveInterval = 1.0;

  // Fits AwayLinkPort::Factory. The error is the socket's.
  static std::expected<std::shared_ptr<AwayLinkPort>, std::error_code> make(const AwayConfig& config,
                                                                            const std::string& hostID, Queue& queue);
  static std::expected<std::shared_ptr<AwayLink>, std::error_code> create(const AwayConfig& config,
                                                                         const std::string& hostID, Queue& queue,
                                                                         Options options);
  ~AwayLink() override;
  AwayLink(const AwayLink&) = delete;
  AwayLink& operator=(const AwayLink&) = delete;

  void gather(Gathered then) override;
  void openVisit(Bytes hello) override;
  void startRace(std::vector<Candidate> candidates, std::optional<Bytes> ticket) override;
  void tick() override;
  void pathAnswered(const PathRace::Path& path, double rttMs) override;
  void send(ByteView bytes) override;
  void send(ByteView bytes, const PathRace::Path& path) override;
  void migrate() override;
  void close() override;
  std::optional<PathRace::Path> currentPath() const override;
  void setSeal(Seal seal) override { seal_ = std::move(seal); }
  void setOnEvent(OnEvent onEvent) override { onEvent_ = std::move(onEvent); }
  void setDirectBlockedUntil(double until) override { directBlockedUntil_ = until; }

  // A look inside, for diagnostics and tests.
  const std::optional<PathRace>& race() const { return race_; }
  const std::shared_ptr<TurnClient>& turn() const { return turn_; }
  const std::optional<PeerAddress>& turnServer() const { return turnServer_; }
  const std::optional<RendezvousVisit::Credential>& credential() const { return credential_; }
  const std::shared_ptr<RendezvousVisit>& visit() const { return visit_; }
  const std::optional<PeerAddress>& srflx() const { return srflx_; }
  double renewAt() const { return renewAt_; }
  bool renewing() const { return renewing_; }
  bool relayAnnounced() const { return relayAnnounced_; }
  std::int64_t relayedCounted() const { return relayedCounted_; }
  const FairUse& fairUse() const { return fairUse_; }
  std::uint16_t port() const { return socket_ ? socket_->port() : 0; }

 private:
  AwayLink(const AwayConfig& config, std::string hostID, Queue& queue, Options options);

  void attach(const std::shared_ptr<Socket>& socket);
  void makeProbe();
  void receive(const Bytes& datagram, const PeerAddress& sender);
  void visitEnded(const RendezvousVisit* visit, std::optional<RendezvousVisit::Refusal> refusal);
  void closeVisit();
  void sendVia(ByteView bytes, const PathRace::Path& path, double now);
  void emit(const Event& event);

  // The relay half.
  void askRelay();
  void useCredential(std::optional<RendezvousVisit::Credential> credential);
  void adoptCredential(RendezvousVisit::Credential credential, const PeerAddress& server);
  void relayState(const TurnClient::State& state);
  void relayReceive(const Bytes& datagram);
  void relayChosen(const PeerAddress& address);
  void relayUpkeep(double now);
  void renew();
  void renewed(std::optional<RendezvousVisit::Credential> answer, const std::string& token);
  void countFairUse(bool force = false);
  bool relayAllowed();
  void clearTurn();
  void closeRelay();
  // One process-wide lock over every link's read-add-save of the fair-use record.
  static std::mutex& fairUseMutex();

  const AwayConfig config_;
  const std::string hostID_;
  Queue& queue_;
  Options options_;

  std::shared_ptr<Socket> socket_;
  std::shared_ptr<RendezvousVisit> visit_;
  std::optional<PeerAddress> stunServer_;
  bool stunResolving_ = false;
  std::optional<StunProbe> stun_;
  std::optional<PeerAddress> srflx_;
  Gathered gathered_;
  double gatherDeadline_ = 0;
  std::optional<PathRace> race_;
  std::shared_ptr<TurnClient> turn_;
  std::optional<PeerAddress> turnServer_;
  std::optional<std::string> turnUser_;
  std::optional<RendezvousVisit::Credential> credential_;
  double renewAt_ = std::numeric_limits<double>::infinity();
  bool renewing_ = false;
  bool relayAnnounced_ = false;
  FairUse fairUse_;
  std::int64_t relayedCounted_ = 0;
  std::int64_t unsavedRelayed_ = 0;
  double lastFairUseSave_ = -std::numeric_limits<double>::infinity();
  Seal seal_;
  double directBlockedUntil_ = 0;
  OnEvent onEvent_;
  std::optional<Bytes> ticket_;
  bool closed_ = false;
};

}  // namespace qx
