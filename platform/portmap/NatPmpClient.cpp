/*
 * Keeps a port mapping alive on a NAT-PMP gateway over UDP. map makes a Session, whose attempt
 * asks for the external address and the mapping together; handle collects the answers and, once
 * both are in, reports them and arms the renewal. Timers drive everything else: resends with
 * back-off, a pause after failure and the next attempt. unmap ends the session, deleting the
 * mapping and silencing whatever is still pending.
 */
#include "platform/portmap/NatPmpClient.hpp"

#include <cmath>
#include <system_error>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "platform/dispatch/AsioAccess.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/Timer.hpp"
#include "platform/portmap/NatPmpMessage.hpp"

namespace qx::portmap {
namespace asio = boost::asio;
using udp = asio::ip::udp;

// Everything that handlers touch; they hold it weakly and check the generation they were
// started for, so a late completion after a new map, unmap or destruction does nothing.
struct NatPmpClient::Session : std::enable_shared_from_this<NatPmpClient::Session> {
  Session(Queue& q, Options o) : queue(q), options(o), socket(asioContext(q)) {}

  Queue& queue;
  Options options;
  udp::socket socket;
  udp::endpoint gatewayEndpoint;
  std::array<std::uint8_t, 2048> buffer{};
  udp::endpoint sender;

  std::uint64_t generation = 0;
  bool active = false;
  std::uint16_t port = 0;
  Callback onMapped;
  std::unique_ptr<Timer> timer;

  int sends = 0;
  std::optional<ExternalAddressResponse> external;
  std::optional<MappingResponse> mapping;
  bool reported = false;
  std::optional<std::uint32_t> lastEpoch;
  double lastEpochAt = 0;

  // Posts the result, so the callback never runs inside map or handle. If the request has ended by
  // the time the post runs, nothing is delivered.
  void report(std::optional<Mapping> result) {
    const std::uint64_t gen = generation;
    std::weak_ptr<Session> weak = weak_from_this();
    queue.async([weak, gen, result] {
      auto self = weak.lock();
      if (!self || self->generation != gen || !self->active || !self->onMapped) return;
      // Called through a copy, because the callback may itself call unmap, which clears onMapped
      // while it is running.
      auto callback = self->onMapped;
      callback(result);
    });
  }

  void schedule(double seconds, void (Session::*step)()) {
    const std::uint64_t gen = generation;
    std::weak_ptr<Session> weak = weak_from_this();
    // There is one timer for all steps, so arming a step replaces the one before. The generation
    // stays the same between attempts, so it is this cancel that drops a superseded resend.
    if (timer) timer->cancel();
    timer = std::make_unique<Timer>(queue, std::max(seconds, 0.0), 0.0, 0.0, [weak, gen, step] {
      auto self = weak.lock();
      if (!self || self->generation != gen || !self->active) return;
      (self.get()->*step)();
    });
    timer->start();
  }

  void send(const std::vector<std::uint8_t>& datagram) {
    boost::system::error_code ec;
    // The error is ignored: during an exchange a failed send is handled like a lost datagram, by
    // the next resend.
    socket.send_to(asio::buffer(datagram), gatewayEndpoint, 0, ec);
  }

  void sendBoth() {
    ++sends;
    send(externalAddressRequest());
    send(mappingRequest(port, port, options.requestedLifetime));
  }

  // A fresh exchange: both questions, resent with back-off.
  void attempt() {
    sends = 0;
    external.reset();
    mapping.reset();
    reported = false;
    sendBoth();
    schedule(options.initialRetry, &Session::resend);
  }

  void resend() {
    if (sends >= options.attempts) {
      fail();
      return;
    }
    sendBoth();
    // The wait doubles with each send. With an initialRetry of 0.25 and 3 attempts, sends go out
    // at 0, 0.25 and 0.75 seconds and the exchange fails at 1.75.
    schedule(options.initialRetry * std::ldexp(1.0, sends - 1), &Session::resend);
  }

  void fail() {
    if (!reported) report(std::nullopt);
    // Also makes handle ignore late answers to this exchange until attempt clears it.
    reported = true;
    schedule(options.failedRetry, &Session::attempt);
  }

  void receive() {
    const std::uint64_t gen = generation;
    std::weak_ptr<Session> weak = weak_from_this();
    socket.async_receive_from(asio::buffer(buffer), sender, [weak, gen](const boost::system::error_code& ec, std::size_t n) {
      auto self = weak.lock();
      if (!self || ec == asio::error::operation_aborted || !self->socket.is_open()) return;
      // The datagram is handled before the next receive is armed, since both use the same buffer
      // and sender.
      if (!ec && self->generation == gen && self->active) self->handle(n);
      self->receive();
    });
  }

  bool restarted(std::uint32_t epoch) {
    const double now = queue.now();
    bool restart = false;
    if (lastEpoch) {
      // The gateway's epoch counts seconds and should advance at least 7/8 as fast as our clock,
      // less 2 seconds of slack. From 1000, 80 seconds later, at least 1068 is expected; 1067
      // means the gateway restarted and lost its mappings.
      const double expected = static_cast<double>(*lastEpoch) + (now - lastEpochAt) * 7.0 / 8.0 - 2.0;
      restart = static_cast<double>(epoch) < expected;
    }
    lastEpoch = epoch;
    lastEpochAt = now;
    return restart;
  }

  void handle(std::size_t n) {
    if (sender != gatewayEndpoint) return;
    const auto response = decodeResponse(std::span(buffer.data(), n));
    if (!response) return;
    if (const auto* m = std::get_if<MappingResponse>(&*response); m && m->internalPort != port) return;
    const std::uint32_t epoch = std::visit([](const auto& r) { return r.epoch; }, *response);
    // Checked before reported, so a restart noticed after the mapping was made still starts a new
    // exchange at once.
    if (restarted(epoch)) {
      attempt();
      return;
    }
    if (reported) return;
    const std::uint16_t result = std::visit([](const auto& r) { return r.result; }, *response);
    if (result != 0) {
      fail();
      return;
    }
    if (const auto* e = std::get_if<ExternalAddressResponse>(&*response)) external = *e;
    if (const auto* m = std::get_if<MappingResponse>(&*response)) mapping = *m;
    // The two answers may come in either order; the first one waits here for the other.
    if (!external || !mapping) return;
    const bool zeroAddress = external->address == std::array<std::uint8_t, 4>{};
    if (zeroAddress || mapping->externalPort == 0 || mapping->lifetime == 0) {
      fail();
      return;
    }
    reported = true;
    report(Mapping{external->address, mapping->externalPort});
    // Renew at half the lease, asking for the external address again.
    schedule(std::max(mapping->lifetime / 2.0, 1.0), &Session::attempt);
  }

  bool start(const Gateway& gateway) {
    boost::system::error_code ec;
    if (!socket.is_open()) {
      socket.open(udp::v4(), ec);
      if (ec) return false;
      socket.bind(udp::endpoint(udp::v4(), 0), ec);
      if (ec) return false;
      receive();
    }
    gatewayEndpoint = udp::endpoint(asio::ip::address_v4(gateway.address), gateway.port);
    return true;
  }

  // Ends the current request: no more timers or callbacks, and the mapping is deleted.
  void end() {
    // Raised first, so that steps and reports already posted find a different generation and do
    // nothing.
    ++generation;
    if (timer) timer->cancel();
    timer.reset();
    onMapped = nullptr;
    if (active && socket.is_open()) send(mappingRequest(port, 0, 0));
    active = false;
  }

  void close() {
    // The deletion request needs the open socket, so it is sent before closing. The close then
    // aborts the waiting receive, which ends its loop.
    end();
    boost::system::error_code ec;
    socket.close(ec);
  }
};

NatPmpClient::NatPmpClient(GatewaySource gateway, Options options) : gateway_(std::move(gateway)), options_(options) {}

NatPmpClient::~NatPmpClient() { unmap(); }

void NatPmpClient::map(std::uint16_t internalPort, Queue& queue, Callback onMapped) {
  // A fresh socket for every request: answers to the one before (the answer to its deletion
  // among them, which names the same internal port when it is mapped again) go to the closed
  // socket and cannot pass for answers to this one.
  unmap();
  session_ = std::make_shared<Session>(queue, options_);
  Session& s = *session_;
  s.onMapped = std::move(onMapped);
  s.port = internalPort;
  s.active = true;
  const auto gateway = gateway_ ? gateway_() : std::nullopt;
  if (!gateway || !s.start(*gateway)) {
    // Without a gateway or a socket no timer is armed, so nothing is tried again until the next
    // map.
    s.report(std::nullopt);
    s.reported = true;
    return;
  }
  s.attempt();
}

void NatPmpClient::unmap() {
  if (!session_) return;
  // Taken out of the member first, so a second unmap finds nothing to do. The session is then
  // closed on its queue, where its handlers run, so the two cannot overlap.
  auto session = std::move(session_);
  Queue& queue = session->queue;
  if (queue.isCurrent()) {
    session->close();
  } else {
    try {
      queue.sync([&] { session->close(); });
    } catch (...) {
      // The queue is gone; so are its handlers.
    }
  }
}

}  // namespace qx::portmap
