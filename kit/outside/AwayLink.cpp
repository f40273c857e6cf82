/*
 * Finds and keeps a path to one host from outside the home network. The owner gathers candidates,
 * leaves a hello through a rendezvous visit, starts the race with the host's candidates and
 * reports answered probes through pathAnswered(); mailbox messages, datagrams, refusals and the
 * chosen path come back as events. Timed work happens in tick(), which must be called repeatedly.
 * State is shared without a lock, so calls belong on the queue given at creation. A handler may
 * close or drop the link, so methods that call out hold a reference to it and look at closed_
 * again before going on.
 */
#include "kit/outside/AwayLink.hpp"

#include "kit/outside/CandidateGathering.hpp"
#include "kit/outside/StunMessage.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx {
namespace {

// Fits a UDPSocket to the interface that makeSocket returns, so another socket can take its place.
// The socket may be closed more than once: by AwayLink::close(), by the link's destructor and
// again by this one.
class UdpAwaySocket final : public AwayLink::Socket {
 public:
  explicit UdpAwaySocket(std::shared_ptr<UDPSocket> socket) : socket_(std::move(socket)) {}
  ~UdpAwaySocket() override { socket_->close(); }
  std::uint16_t port() const override { return socket_->port(); }
  void setOnDatagram(UDPSocket::DatagramHandler handler) override { socket_->setOnDatagram(std::move(handler)); }
  void send(ByteView datagram, const PeerAddress& to) override { socket_->send(datagram, to); }
  void close() override { socket_->close(); }

 private:
  std::shared_ptr<UDPSocket> socket_;
};

// Fills only the empty members. After this the link calls each of these without a null check, and
// its constructor dereferences settingsFolder.
AwayLink::Options withDefaults(AwayLink::Options options) {
  if (!options.makeSocket) {
    options.makeSocket = [](std::optional<PeerAddress> bind,
                            Queue& queue) -> std::expected<std::shared_ptr<AwayLink::Socket>, std::error_code> {
      auto socket = UDPSocket::make(bind, queue);
      if (!socket) return std::unexpected(socket.error());
      return std::make_shared<UdpAwaySocket>(std::move(*socket));
    };
  }
  if (!options.connect) options.connect = RendezvousSocket::webSocket();
  if (!options.fetch) options.fetch = RendezvousVisit::Credential::fetch;
  if (!options.reportUsed) options.reportUsed = RendezvousVisit::Credential::reportUsed;
  if (!options.resolve) options.resolve = ServerAddress::system();
  if (!options.makeTurn) options.makeTurn = TurnClient::make;
  if (!options.interfaces) options.interfaces = Net::interfaces;
  if (!options.wallClock) options.wallClock = [] { return std::chrono::system_clock::now(); };
  if (!options.settingsFolder) options.settingsFolder = settings::SettingsStore::defaultFolder();
  return options;
}

}  // namespace

std::expected<std::shared_ptr<AwayLinkPort>, std::error_code> AwayLink::make(const AwayConfig& config,
                                                                             const std::string& hostID, Queue& queue) {
  auto link = create(config, hostID, queue, {});
  if (!link) return std::unexpected(link.error());
  return std::shared_ptr<AwayLinkPort>(std::move(*link));
}

std::expected<std::shared_ptr<AwayLink>, std::error_code> AwayLink::create(const AwayConfig& config,
                                                                           const std::string& hostID, Queue& queue,
                                                                           Options options) {
  options = withDefaults(std::move(options));
  // The socket is made first, so a failed bind returns its error with no half-made link behind it.
  auto socket = options.makeSocket(config.bind, queue);
  if (!socket) return std::unexpected(socket.error());
  auto link = std::shared_ptr<AwayLink>(new AwayLink(config, hostID, queue, std::move(options)));
  // These two steps take weak_from_this(), which is still empty inside the constructor, so they
  // wait until a shared_ptr owns the link.
  link->attach(*socket);
  link->makeProbe();
  return link;
}

AwayLink::AwayLink(const AwayConfig& config, std::string hostID, Queue& queue, Options options)
    : config_(config),
      hostID_(std::move(hostID)),
      queue_(queue),
      options_(std::move(options)),
      fairUse_(options_.wallClock()) {
  std::lock_guard lock(fairUseMutex());
  // If the store cannot be opened, the fresh record made above stays in use.
  if (auto store = FairUse::openStore(config_.fairUseSuite, *options_.settingsFolder)) {
    fairUse_ = FairUse::load(*store, options_.wallClock());
  }
}

// Cannot go through close(), because shared_from_this() throws once the last owner is gone. Fair
// use is counted here only for a link that was never closed.
AwayLink::~AwayLink() {
  if (!closed_) countFairUse(true);
  if (visit_) {
    visit_->onClose = nullptr;
    visit_->onMessage = nullptr;
  }
  if (socket_) socket_->close();
}

void AwayLink::attach(const std::shared_ptr<Socket>& socket) {
  socket_ = socket;
  std::weak_ptr<AwayLink> weak = weak_from_this();
  socket_->setOnDatagram([weak](Bytes datagram, const PeerAddress& sender) {
    if (auto self = weak.lock()) self->receive(datagram, sender);
  });
}

// A resolved server address is kept, so the new probe after migrate() needs no second look-up. If
// a look-up is still running, its callback makes the probe; a failed one leaves stunServer_ empty
// and the next call asks again.
void AwayLink::makeProbe() {
  stun_.reset();
  if (stunServer_) {
    stun_.emplace(*stunServer_);
    return;
  }
  if (!config_.stun || stunResolving_) return;
  std::weak_ptr<AwayLink> weak = weak_from_this();
  const auto lookup = ServerAddress::lookup(*config_.stun, queue_, options_.resolve,
                                            [weak](std::optional<PeerAddress> address) {
                                              auto self = weak.lock();
                                              if (!self) return;
                                              self->stunResolving_ = false;
                                              if (!address || self->closed_) return;
                                              self->stunServer_ = address;
                                              self->stun_.emplace(*address);
                                            });
  stunResolving_ = lookup.pending;
  if (lookup.address) {
    stunServer_ = lookup.address;
    stun_.emplace(*lookup.address);
  }
}

void AwayLink::gather(Gathered then) {
  if (closed_) return;
  gathered_ = std::move(then);
  gatherDeadline_ = queue_.now() + gatherTime;
  // Ticks at once, so with no STUN server the callback runs before gather() returns. A second
  // gather() replaces a waiting callback, which is then never called.
  tick();
}

void AwayLink::openVisit(Bytes hello) {
  if (closed_) return;
  auto keep = shared_from_this();
  closeVisit();
  auto visit = RendezvousVisit::make(config_.rendezvous, hostID_, queue_, options_.connect);
  std::weak_ptr<AwayLink> weak = weak_from_this();
  // Only compared in visitEnded(), never dereferenced, to tell this visit's end from that of one
  // replaced earlier.
  const RendezvousVisit* raw = visit.get();
  visit->onMessage = [weak](Bytes message) {
    if (auto self = weak.lock()) self->emit(Mailbox{std::move(message)});
  };
  visit->onClose = [weak, raw](std::optional<RendezvousVisit::Refusal> refusal) {
    if (auto self = weak.lock()) self->visitEnded(raw, std::move(refusal));
  };
  visit_ = std::move(visit);
  if (visit_->task()) visit_->task()->sendBinary(std::move(hello));
}

void AwayLink::visitEnded(const RendezvousVisit* visit, std::optional<RendezvousVisit::Refusal> refusal) {
  if (!visit_ || visit_.get() != visit) return;
  auto keep = shared_from_this();
  // Moved out before the event, so the handler can open a new visit. The local keeps the old one
  // alive, since this runs inside its own callback.
  auto ended = std::move(visit_);
  // Once the race runs the visit's end is silent.
  if (!race_) emit(Refused{std::move(refusal)});
}

void AwayLink::closeVisit() {
  if (!visit_) return;
  // The local copy keeps the visit alive through close(), even if that leads to visitEnded(),
  // which empties visit_.
  auto visit = visit_;
  if (visit->task()) visit->task()->close(RendezvousVisit::normalClose);
  visit->close(std::nullopt);
  visit_.reset();
}

void AwayLink::startRace(std::vector<Candidate> candidates, std::optional<Bytes> ticket) {
  if (closed_) return;
  std::vector<Candidate> kept;
  for (auto candidate : candidates) {
    // A loopback address names this device and not the host, so it is of use only in loopback-only
    // mode.
    if (candidate.address.isLoopback() && !config_.loopbackOnly) continue;
    // On a network that reaches IPv4 only through translation the look-up gives the
    // translated address; the text is numeric, so it never waits on a name server.
    if (!config_.loopbackOnly && candidate.address.isIPv4()) {
      // A failed look-up keeps the address as it came.
      if (auto again = UDPSocket::resolve(candidate.address.ipText(), candidate.address.port())) {
        candidate.address = *again;
      }
    }
    kept.push_back(candidate);
  }
  race_.emplace(std::move(kept), queue_.now(), config_.forceRelay);
  ticket_ = std::move(ticket);
  tick();
}

void AwayLink::tick() {
  if (closed_) return;
  auto keep = shared_from_this();
  const double now = queue_.now();
  if (stun_) {
    if (auto request = stun_->request(now)) socket_->send(*request, stun_->server);
  }
  // While the STUN name resolves the probe counts as present and unanswered.
  const bool probing = stun_.has_value() || stunResolving_;
  // Gathering ends at the first of three: an observed address, no probe to wait for, or the
  // deadline. At the deadline the list is built without an observed address.
  if (gathered_ && (srflx_ || !probing || now >= gatherDeadline_)) {
    auto then = std::move(gathered_);
    // Cleared before the call, so the callback runs once and may itself call gather() again. A
    // moved-from std::function is not sure to be empty, hence the explicit null.
    gathered_ = nullptr;
    const auto interfaces = config_.loopbackOnly ? std::vector<Net::Interface>{} : options_.interfaces();
    const std::optional<std::uint16_t> port =
        config_.loopbackOnly ? std::optional<std::uint16_t>(socket_->port()) : std::nullopt;
    then(gatherCandidates(interfaces, port, socket_->port(), srflx_, std::nullopt, config_.loopbackOnly));
    if (closed_) return;
  }
  if (!race_ || !seal_) return;
  if (race_->shouldAskRelay(now)) {
    // Marked before asking, so a tick that comes while the request is under way does not ask
    // again.
    race_->markRelayAsked();
    askRelay();
    if (closed_ || !race_) return;
  }
  // Relay paths count only once the TURN allocation stands.
  const bool relayUsable = turn_ && std::holds_alternative<TurnClient::Allocated>(turn_->state());
  for (const auto& path : race_->probesDue(relayUsable, now)) {
    const std::uint64_t value = queue_.clock()->nowNs();
    if (auto sealed = seal_(Packet{Ping{value}})) sendVia(*sealed, path, now);
  }
  relayUpkeep(now);
  countFairUse();
}

void AwayLink::receive(const Bytes& datagram, const PeerAddress& sender) {
  if (closed_) return;
  auto keep = shared_from_this();
  const bool stunLike = StunMessage::looksLikeStun(datagram);
  // TURN replies are STUN messages too, so one the probe does not accept is still offered to the
  // relay if it came from the TURN server. STUN-like datagrams left after that are dropped, not
  // emitted.
  if (stunLike && stun_) {
    if (auto address = stun_->answer(datagram, sender, queue_.now())) {
      srflx_ = address;
      return;
    }
  }
  if (turnServer_ && sender == *turnServer_ && turn_) {
    relayReceive(datagram);
    return;
  }
  if (!stunLike) emit(Datagram{datagram, PathRace::Path::direct(sender)});
}

void AwayLink::pathAnswered(const PathRace::Path& path, double rttMs) {
  if (closed_ || !race_) return;
  auto keep = shared_from_this();
  if (!race_->record(path, rttMs)) return;
  if (path.isRelay()) relayChosen(path.address());
  // The race is running, so this ends the visit without a Refused event, and it does so before
  // Chosen is told.
  closeVisit();
  emit(Chosen{path});
}

void AwayLink::send(ByteView bytes) {
  // Until a path is chosen the bytes are dropped without notice; the overload below can send on a
  // named path before that.
  if (closed_ || !race_ || !race_->current()) return;
  const auto path = *race_->current();
  sendVia(bytes, path, queue_.now());
}

void AwayLink::send(ByteView bytes, const PathRace::Path& path) {
  if (closed_) return;
  sendVia(bytes, path, queue_.now());
}

void AwayLink::sendVia(ByteView bytes, const PathRace::Path& path, double now) {
  if (path.isRelay()) {
    if (turn_) turn_->relayData(bytes, path.address());
    return;
  }
  // Direct sends are dropped while the block lasts: with directBlockedUntil_ at 12.0, one at 11.9
  // is dropped and one at 12.0 goes out. Relay traffic has already left above.
  if (config_.forceRelay || directBlockedUntil_ > now) return;
  socket_->send(bytes, path.address());
}

void AwayLink::migrate() {
  if (closed_) return;
  auto keep = shared_from_this();
  // The new socket is made before the old one is touched, so a failure leaves the old one
  // attached. Either way the current path is dropped and a new one must be chosen.
  auto fresh = options_.makeSocket(config_.bind, queue_);
  if (!fresh) {
    if (race_) race_->dropCurrent();
    return;
  }
  socket_->setOnDatagram(nullptr);
  socket_->close();
  attach(*fresh);
  // The old allocation's last bytes are counted before it goes.
  countFairUse(true);
  clearTurn();
  // The observed address, TURN server and credential belonged to the old socket's setup, so none
  // is carried over.
  turnServer_.reset();
  srflx_.reset();
  credential_.reset();
  makeProbe();
  if (race_) race_->dropCurrent();
}

void AwayLink::close() {
  if (closed_) return;
  auto keep = shared_from_this();
  closeVisit();
  closeRelay();
  // Set after the visit and the relay are shut and before the socket goes; from here the other
  // calls return early. A waiting gather callback is dropped uncalled.
  closed_ = true;
  gathered_ = nullptr;
  socket_->setOnDatagram(nullptr);
  socket_->close();
}

std::optional<PathRace::Path> AwayLink::currentPath() const {
  if (!race_) return std::nullopt;
  return race_->current();
}

void AwayLink::emit(const Event& event) {
  if (onEvent_) {
    auto keep = shared_from_this();
    // Calls a copy, so a handler that replaces onEvent_ does not destroy the function that is
    // still running.
    auto handler = onEvent_;
    handler(event);
  }
}

}  // namespace qx
