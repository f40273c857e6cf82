#pragma once
// What a controller drives of its link from outside the home network: gathering its own
// candidates, the visit through the rendezvous service, the race of paths to the host and the
// sending over the chosen one. AwayLink is the real one; tests use fakes. Every call and every
// event runs on the queue the link was made with. Events are delivered synchronously, also from
// inside the port's own calls (close() may report Refused); the link keeps itself alive while it
// reports, so the owner may drop it from its event handler.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "kit/outside/AwayConfig.hpp"
#include "kit/outside/PathRace.hpp"
#include "kit/outside/RendezvousVisit.hpp"
#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Candidate.hpp"
#include "kit/protocol/Packet.hpp"

namespace qx {
class Queue;

class AwayLinkPort {
 public:
  // Events, cases in this order.
  // A message from the host through the visit.
  struct Mailbox {
    Bytes bytes;
    friend bool operator==(const Mailbox&, const Mailbox&) = default;
  };
  // A datagram that came directly (direct with its sender) or through the relay (relay with the
  // host-side address it came from).
  struct Datagram {
    Bytes bytes;
    PathRace::Path path;
    friend bool operator==(const Datagram&, const Datagram&) = default;
  };
  // A probe answer made this path the race's current path.
  struct Chosen {
    PathRace::Path path;
    friend bool operator==(const Chosen&, const Chosen&) = default;
  };
  // The visit ended before any race existed; nothing when no reason was given (or the owner
  // closed the link).
  struct Refused {
    std::optional<RendezvousVisit::Refusal> refusal;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  // The relay was due but this month's relay allowance is used up.
  struct RelayLimit {
    friend bool operator==(const RelayLimit&, const RelayLimit&) = default;
  };
  using Event = std::variant<Mailbox, Datagram, Chosen, Refused, RelayLimit>;

  // Seals a packet the link makes itself (pings, the relayed address); nothing when it cannot.
  using Seal = std::function<std::optional<Bytes>(const Packet&)>;
  using OnEvent = std::function<void(const Event&)>;
  using Gathered = std::function<void(std::vector<Candidate>)>;
  // Makes a link: its outside socket is open, nothing is sent yet. The error is the socket's.
  using Factory = std::function<std::expected<std::shared_ptr<AwayLinkPort>, std::error_code>(
      const AwayConfig& config, const std::string& hostID, Queue& queue)>;

  virtual ~AwayLinkPort() = default;

  // then runs once, on the queue, when gathering ends (possibly inside this call); an earlier
  // callback that has not run is dropped.
  virtual void gather(Gathered then) = 0;
  // Opens the visit to the host and sends the controller's first message on it.
  virtual void openVisit(Bytes hello) = 0;
  // The host's candidates and the relay ticket from its session acceptance (may be absent).
  virtual void startRace(std::vector<Candidate> candidates, std::optional<Bytes> ticket) = 0;
  // The periodic step; the owner calls it every 20 ms while the link exists.
  virtual void tick() = 0;
  // A pong to one of the link's pings arrived on path after rttMs.
  virtual void pathAnswered(const PathRace::Path& path, double rttMs) = 0;
  // Sealed bytes on the current path (dropped without one), or on the given path.
  virtual void send(ByteView bytes) = 0;
  virtual void send(ByteView bytes, const PathRace::Path& path) = 0;
  // After a change of network: a new socket and a new race of the same candidates.
  virtual void migrate() = 0;
  virtual void close() = 0;

  // The race's current path; absent before a path is chosen.
  virtual std::optional<PathRace::Path> currentPath() const = 0;
  virtual void setSeal(Seal seal) = 0;
  virtual void setOnEvent(OnEvent onEvent) = 0;
  // Direct sending is suppressed until this uptime (seconds of the queue's clock).
  virtual void setDirectBlockedUntil(double until) = 0;
};

}  // namespace qx
