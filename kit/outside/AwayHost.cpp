/*
 * Runs the host's side of outside reach on the service's queue, so the socket, probe, mapping and
 * rendezvous callbacks share their state without a lock. Starting opens the UDP socket first and
 * gives up if that fails, since the hooks, the probe and the mapping all use it; then come the
 * rendezvous connection and the timer. Incoming datagrams go to the probe when they look like STUN
 * and to the service otherwise, while mailbox messages reach the service through the rendezvous.
 * Candidates are built afresh for each request from the latest probed and mapped addresses.
 * Stopping clears all of this, so a later start begins anew.
 */
#include "kit/outside/AwayHost.hpp"

#include <cassert>
#include <chrono>

#include "kit/outside/CandidateGathering.hpp"
#include "kit/outside/StunMessage.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/Timer.hpp"

namespace qx {

std::shared_ptr<AwayHost> AwayHost::make(std::shared_ptr<HostService> service, const HostIdentity& identity,
                                         const AwayConfig& config, std::shared_ptr<PortMapper> mapper) {
  return make(std::move(service), identity, config, std::move(mapper), Options{});
}

std::shared_ptr<AwayHost> AwayHost::make(std::shared_ptr<HostService> service, const HostIdentity& identity,
                                         const AwayConfig& config, std::shared_ptr<PortMapper> mapper,
                                         Options options) {
  if (!options.connect) options.connect = RendezvousSocket::webSocket();
  if (!options.resolve) options.resolve = ServerAddress::system();
  if (!options.interfaces) options.interfaces = Net::interfaces;
  // Ticket times count from the Unix epoch, unlike queue().now(), which times the probe.
  if (!options.unixNow) {
    options.unixNow = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
  }
  return std::shared_ptr<AwayHost>(
      new AwayHost(std::move(service), identity, config, std::move(mapper), std::move(options)));
}

AwayHost::AwayHost(std::shared_ptr<HostService> service, const HostIdentity& identity, const AwayConfig& config,
                   std::shared_ptr<PortMapper> mapper, Options options)
    : service_(std::move(service)),
      identity_(identity),
      config_(config),
      mapper_(std::move(mapper)),
      options_(std::move(options)) {}

AwayHost::~AwayHost() = default;

std::string_view AwayHost::name(State state) {
  switch (state) {
    case State::off:
      return "off";
    case State::connecting:
      return "connecting";
    case State::online:
      return "online";
    case State::offline:
      return "offline";
  }
  return "off";
}

void AwayHost::start() {
  service_->queue().async([self = shared_from_this()] { self->startOnQueue(); });
}

void AwayHost::stop() {
  service_->queue().async([self = shared_from_this()] { self->stopOnQueue(); });
}

// The observer is swapped on the queue that also calls it, so no lock is needed. Changes that
// happen before this step runs are not told to it.
void AwayHost::setOnState(std::function<void(State)> onState) {
  service_->queue().async([self = shared_from_this(), onState = std::move(onState)]() mutable {
    self->onState_ = std::move(onState);
  });
}

AwayHost::State AwayHost::state() {
  assert(!service_->queue().isCurrent());
  // Capturing this is enough: sync() returns the block's value, so the caller is still here while
  // it runs.
  return service_->queue().sync([this] { return state_; });
}

std::vector<Candidate> AwayHost::candidates() {
  assert(!service_->queue().isCurrent());
  return service_->queue().sync([this] { return candidatesOnQueue(); });
}

void AwayHost::startOnQueue() {
  // A held socket marks the host as running, so a second start() does nothing until stopOnQueue()
  // has cleared it.
  if (socket_) return;
  Queue& queue = service_->queue();
  auto socket = UDPSocket::make(config_.bind, queue);
  if (!socket) {
    // Nothing else starts; the next start() tries again.
    setState(State::offline);
    return;
  }
  socket_ = std::move(*socket);
  std::weak_ptr<AwayHost> weak = weak_from_this();
  // The host owns the socket, so a strong capture here would be a cycle and neither would ever be
  // freed.
  socket_->setOnDatagram([weak](Bytes datagram, const PeerAddress& sender) {
    if (auto self = weak.lock()) self->receive(datagram, sender);
  });

  HostService::Outside outside;
  outside.candidates = [weak] {
    auto self = weak.lock();
    return self ? self->candidatesOnQueue() : std::vector<Candidate>{};
  };
  // Holds copies of the identity and the clock, so making a ticket does not depend on the host
  // still being there.
  outside.ticket = [identity = identity_, unixNow = options_.unixNow](std::uint32_t sessionID) -> std::optional<Bytes> {
    auto ticket = identity.makeTicket(sessionID, unixNow(), RelayTicket::lifetime);
    if (!ticket) return std::nullopt;
    return ticket->bytes();
  };
  outside.send = [weakSocket = std::weak_ptr<UDPSocket>(socket_)](ByteView datagram, const PeerAddress& to) {
    if (auto socket = weakSocket.lock()) socket->send(datagram, to);
  };
  service_->setOutsideOnQueue(std::move(outside));

  makeProbe();

  if (mapper_) {
    // An empty report overwrites the earlier address, so the next candidate list is built without
    // it.
    mapper_->map(socket_->port(), queue, [weak](std::optional<PeerAddress> mapped) {
      if (auto self = weak.lock()) self->mapped_ = mapped;
    });
  }

  rendezvous_ = RendezvousHost::make(config_.rendezvous, identity_, queue, options_.connect);
  rendezvous_->pingInterval = options_.pingInterval;
  std::weak_ptr<RendezvousHost> weakRendezvous = rendezvous_;
  // The reply closure carries the mailbox number, so an answer to mailbox 77 goes back to 77 even
  // if other messages arrive in between. Both references are weak because the reply may come after
  // stop() has dropped the connection.
  rendezvous_->onMessage = [weak, weakRendezvous](std::uint32_t mailbox, Bytes message) {
    auto self = weak.lock();
    if (!self) return;
    self->service_->receiveMailbox(message, mailbox, [weakRendezvous, mailbox](ByteView reply) {
      if (auto rendezvous = weakRendezvous.lock()) rendezvous->send(mailbox, reply);
    });
  };
  rendezvous_->onState = [weak](const RendezvousHost::State& state) {
    if (auto self = weak.lock()) self->rendezvousState(state);
  };
  // Started only after both handlers are set, so no state or message passes unseen.
  rendezvous_->start();
  // A refused base URL never connects: the host shows offline.
  if (rendezvous_->refused()) setState(State::offline);

  timer_ = std::make_unique<Timer>(queue, 0, tickInterval, 0.02, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  timer_->start();
}

void AwayHost::makeProbe() {
  stun_.reset();
  if (!config_.stun) return;
  // Each look-up has its own number, and stopping raises it too. The first start asks as 1, a stop
  // makes it 2 and the next start asks as 3, so a late answer to 1 is dropped although a socket is
  // open again.
  const std::uint64_t lookup = ++stunLookup_;
  std::weak_ptr<AwayHost> weak = weak_from_this();
  const auto found = ServerAddress::lookup(*config_.stun, service_->queue(), options_.resolve,
                                           [weak, lookup](std::optional<PeerAddress> address) {
                                             auto self = weak.lock();
                                             // Only for the start that asked, while it runs.
                                             if (!self || lookup != self->stunLookup_ || !self->socket_ || !address)
                                               return;
                                             self->stun_.emplace(*address);
                                           });
  if (found.address) stun_.emplace(*found.address);
}

void AwayHost::receive(const Bytes& datagram, const PeerAddress& sender) {
  // Without a probe such a datagram goes on to the service. An answer the probe does not accept
  // leaves the earlier srflx_ as it was.
  if (stun_ && StunMessage::looksLikeStun(datagram)) {
    // Used up whether or not the probe takes it.
    if (auto address = stun_->answer(datagram, sender, service_->queue().now())) srflx_ = address;
    return;
  }
  service_->receiveAway(datagram, sender.ip(), sender.port());
}

void AwayHost::tick() {
  // While the STUN name is still being resolved there is no probe; the first tick after it appears
  // sends the request.
  if (!socket_ || !stun_) return;
  if (auto request = stun_->request(service_->queue().now())) socket_->send(*request, stun_->server);
}

void AwayHost::rendezvousState(const RendezvousHost::State& state) {
  if (std::holds_alternative<RendezvousHost::Connecting>(state)) {
    setState(State::connecting);
  } else if (std::holds_alternative<RendezvousHost::Online>(state)) {
    setState(State::online);
  } else {
    setState(State::offline);
  }
}

void AwayHost::stopOnQueue() {
  // The timer goes first, so nothing ticks during the teardown. The rendezvous handlers are
  // cleared before its stop(), or its own ending could show as offline on the way to off.
  timer_.reset();
  if (rendezvous_) {
    rendezvous_->onState = nullptr;
    rendezvous_->onMessage = nullptr;
    rendezvous_->stop();
    rendezvous_.reset();
  }
  // Called even when nothing was started, so a mapper must accept unmap() without a map() before
  // it.
  if (mapper_) mapper_->unmap();
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  service_->setOutsideOnQueue(std::nullopt);
  srflx_.reset();
  mapped_.reset();
  stun_.reset();
  ++stunLookup_;
  // Comes last, so an observer told of off finds the socket, hooks and addresses already gone.
  setState(State::off);
}

void AwayHost::setState(State state) {
  // Repeats are dropped: stopping a host that is already off tells the observer nothing.
  if (state == state_) return;
  state_ = state;
  if (onState_) onState_(state_);
}

std::vector<Candidate> AwayHost::candidatesOnQueue() const {
  const auto interfaces = config_.loopbackOnly ? std::vector<Net::Interface>{} : options_.interfaces();
  // This is the port of the service's home socket, while v6Port below is that of the outside
  // socket. Loopback-only mode withholds the interfaces and the home port but still passes the
  // outside port and the observed addresses.
  const std::optional<std::uint16_t> port =
      config_.loopbackOnly ? std::nullopt : service_->boundPortOnQueue();
  const std::optional<std::uint16_t> v6Port =
      socket_ ? std::optional<std::uint16_t>(socket_->port()) : std::nullopt;
  return gatherCandidates(interfaces, port, v6Port, srflx_, mapped_, config_.loopbackOnly);
}

}  // namespace qx
