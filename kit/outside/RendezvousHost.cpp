/*
 * Keeps a host registered with a rendezvous service: it connects, answers the challenge, goes
 * online on Ok, passes mailbox messages both ways and reconnects after each loss. Every connection
 * has an attempt number that its callbacks carry, so late events of an earlier one are ignored.
 * Open, text, binary, ping and end events all arrive in handlers that check this number first, and
 * loss() is the one way from a failed connection to the next try. The state has no lock; socket
 * and timers are given queue_, and callers must keep in step with it.
 */
#include "kit/outside/RendezvousHost.hpp"

#include <algorithm>
#include <cmath>

#include "kit/outside/OutsideLog.hpp"
#include "kit/outside/RendezvousWire.hpp"
#include "kit/protocol/Hex.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/Timer.hpp"

namespace qx {

std::shared_ptr<RendezvousHost> RendezvousHost::make(const http::Url& base, const HostIdentity& identity,
                                                     Queue& queue, RendezvousSocket::Connect connect) {
  // An unacceptable base still yields a host, but its start() does nothing.
  const bool refused = !RendezvousWire::acceptableBase(base);
  if (refused) {
    outsideLog({{"t", "rendezvous"}, {"event", "refused-url"}, {"url", RendezvousWire::loggable(base)}});
  }
  const http::Url url = RendezvousWire::hostURL(base, hexString(identity.hostID()));
  if (!connect) connect = RendezvousSocket::webSocket();
  return std::shared_ptr<RendezvousHost>(new RendezvousHost(url, refused, identity, queue, std::move(connect)));
}

RendezvousHost::RendezvousHost(http::Url url, bool refused, const HostIdentity& identity, Queue& queue,
                               RendezvousSocket::Connect connect)
    : url_(std::move(url)), refused_(refused), identity_(identity), queue_(queue), connect_(std::move(connect)) {}

// No state is reported here: setState calls shared_from_this, which throws once the last owner is
// gone.
RendezvousHost::~RendezvousHost() {
  cancelTimers();
  if (socket_) socket_->close(goingAway);
}

void RendezvousHost::start() {
  if (running_ || refused_) return;
  running_ = true;
  connect();
}

void RendezvousHost::connect() {
  if (!running_) return;
  reconnect_.reset();
  setState(Connecting{});
  // Counted up before the callbacks are made, so they capture the new number and older ones stop
  // matching.
  const std::uint64_t attempt = ++attempt_;
  accepted_ = false;
  pingOutstanding_ = false;
  // Weak, because the host owns the socket: callbacks holding the host strongly could keep both
  // alive for good.
  std::weak_ptr<RendezvousHost> weak = weak_from_this();
  RendezvousSocket::Callbacks callbacks;
  callbacks.onOpen = [weak, attempt] {
    if (auto self = weak.lock()) self->opened(attempt);
  };
  callbacks.onText = [weak, attempt](std::string text) {
    if (auto self = weak.lock()) self->text(attempt, text);
  };
  callbacks.onBinary = [weak, attempt](Bytes frame) {
    if (auto self = weak.lock()) self->binary(attempt, frame);
  };
  callbacks.onEnd = [weak, attempt](RendezvousSocket::End) {
    // The service's close code carries no meaning for the host: every end is a loss.
    if (auto self = weak.lock()) self->loss(attempt);
  };
  socket_ = connect_(RendezvousWire::webSocketURL(url_), queue_, std::move(callbacks));
}

void RendezvousHost::opened(std::uint64_t attempt) {
  // The number alone is not enough. After a loss attempt_ stays the same until the reconnect, and
  // only the empty socket_ shows that the connection is over.
  if (attempt != attempt_ || !socket_) return;
  std::weak_ptr<RendezvousHost> weak = weak_from_this();
  // An opened socket counts for nothing until the service sends Ok; without it in time the
  // connection is given up.
  okTimer_ = std::make_unique<Timer>(queue_, okDeadline, 0, 0.02, [weak, attempt] {
    auto self = weak.lock();
    if (self && attempt == self->attempt_ && !self->accepted_) self->loss(attempt);
  });
  okTimer_->start();
}

void RendezvousHost::text(std::uint64_t attempt, const std::string& text) {
  if (attempt != attempt_ || !socket_) return;
  const auto message = RendezvousWire::parseServerText(text);
  if (!message) return;
  if (const auto* challenge = std::get_if<RendezvousWire::Challenge>(&*message)) {
    if (auto answer = RendezvousWire::authMessage(identity_, challenge->nonce)) socket_->sendText(std::move(*answer));
  } else if (std::holds_alternative<RendezvousWire::Ok>(*message)) {
    // Reset on Ok, not on open, so a service that accepts connections but never the host still
    // faces growing delays.
    failures_ = 0;
    accepted_ = true;
    okTimer_.reset();
    setState(Online{});
    keepAlive(attempt);
  } else if (const auto* backoff = std::get_if<RendezvousWire::Backoff>(&*message)) {
    // Only remembered here; the next loss uses it.
    backoff_ = backoff->seconds;
  }
}

void RendezvousHost::binary(std::uint64_t attempt, const Bytes& frame) {
  if (attempt != attempt_ || !socket_) return;
  auto message = RendezvousWire::splitMailbox(frame);
  if (message && onMessage) onMessage(message->mailbox, std::move(message->message));
}

void RendezvousHost::keepAlive(std::uint64_t attempt) {
  pinger_.reset();
  // Written as !(x > 0) so that NaN, too, turns pings off, like zero, negative and infinite
  // values.
  if (!(pingInterval > 0) || !std::isfinite(pingInterval)) return;
  std::weak_ptr<RendezvousHost> weak = weak_from_this();
  pinger_ = std::make_unique<Timer>(queue_, pingInterval, pingInterval, 0.02, [weak, attempt] {
    if (auto self = weak.lock()) self->pingDue(attempt);
  });
  pinger_->start();
}

void RendezvousHost::pingDue(std::uint64_t attempt) {
  if (attempt != attempt_ || !socket_) return;
  // A silently dead path never fails a ping by itself: an unanswered one is the loss.
  if (pingOutstanding_) {
    // The ping sent at one tick must be answered by the next, so a dead path is noticed within
    // about two intervals.
    loss(attempt);
    return;
  }
  pingOutstanding_ = true;
  std::weak_ptr<RendezvousHost> weak = weak_from_this();
  socket_->ping([weak, attempt](bool ok) {
    auto self = weak.lock();
    // A late answer from an earlier connection must not clear the flag of the present one.
    if (!self || attempt != self->attempt_) return;
    if (ok) {
      self->pingOutstanding_ = false;
    } else {
      self->loss(attempt);
    }
  });
}

void RendezvousHost::loss(std::uint64_t attempt) {
  if (attempt != attempt_ || !socket_) return;
  cancelTimers();
  // socket_ is emptied before close(), so a callback that close() sets off finds no socket and
  // cannot count the same loss twice.
  auto socket = std::move(socket_);
  socket->close(goingAway);
  if (!running_) {
    setState(Offline{});
    return;
  }
  ++failures_;
  // With failures_ already raised, the delays run 1, 2, 4 and so on up to 0.5 * 2^8 = 128 s, each
  // capped by maxRetry.
  const double computed = std::min(maxRetry, 0.5 * std::pow(2.0, std::min(failures_, 8)));
  // A wait named by the service replaces the computed one, without the maxRetry cap, and is used
  // for this loss only.
  const double delay = backoff_ > 0 ? backoff_ : computed;
  backoff_ = 0;
  setState(BackingOff{delay});
  std::weak_ptr<RendezvousHost> weak = weak_from_this();
  reconnect_ = std::make_unique<Timer>(queue_, delay, 0, 0.02, [weak] {
    if (auto self = weak.lock()) self->connect();
  });
  reconnect_->start();
}

void RendezvousHost::stop() {
  running_ = false;
  cancelTimers();
  if (socket_) {
    auto socket = std::move(socket_);
    socket->close(goingAway);
  }
  // Makes everything still on its way from the closed connection stale, even if start() follows at
  // once.
  ++attempt_;
  setState(Offline{});
}

void RendezvousHost::send(std::uint32_t mailbox, ByteView message) {
  // Messages are dropped, not queued, unless the host is online, and the caller is not told.
  if (!std::holds_alternative<Online>(state_) || !socket_) return;
  socket_->sendBinary(RendezvousWire::joinMailbox(mailbox, message));
}

void RendezvousHost::cancelTimers() {
  pinger_.reset();
  okTimer_.reset();
  reconnect_.reset();
}

void RendezvousHost::setState(State state) {
  if (state == state_) return;
  state_ = std::move(state);
  if (onState) {
    // The handler may release the last outside reference; this one keeps the host alive until it
    // returns.
    auto keep = shared_from_this();
    onState(state_);
  }
}

}  // namespace qx
