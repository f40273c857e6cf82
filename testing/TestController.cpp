/*
 * Plays the controller's side of the protocol over UDP. A hello builder puts handshake message 1
 * into a datagram and keeps the handshake state beside it; finishHello feeds the host's reply to
 * that state and yields a Link, whose channel seals and opens the packets that follow.
 * TestController owns the sockets, and connect and pair join the two halves through retryHello. A
 * Link is not tied to a socket: the caller names the socket index on each call.
 */
#include "testing/TestController.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "kit/protocol/Wire.hpp"
#include "kit/security/PayloadParts.hpp"

namespace qx::testing {
namespace {

// An address that is not 4 bytes long is read as 16, so ip must have one of those two lengths.
// length receives the size for the chosen family, which bind and sendto need.
sockaddr_storage toSockaddr(const PeerAddress& address, socklen_t& length) {
  sockaddr_storage storage{};
  const auto ip = address.ip();
  if (ip.size() == 4) {
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(address.port());
    std::memcpy(&in.sin_addr, ip.data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port());
    std::memcpy(&in6.sin6_addr, ip.data(), 16);
    length = sizeof(sockaddr_in6);
  }
  return storage;
}

PeerAddress loopbackAny() {
  const std::uint8_t ip[4] = {127, 0, 0, 1};
  return *PeerAddress::make(ip, 0);
}

}  // namespace

ControllerSocket::ControllerSocket(const PeerAddress& host, std::optional<PeerAddress> local) : host_(host) {
  const PeerAddress bindTo = local.value_or(host.ip().size() == 4 ? loopbackAny() : host);
  socklen_t length = 0;
  sockaddr_storage storage = toSockaddr(bindTo, length);
  if (!local && host.ip().size() == 16) reinterpret_cast<sockaddr_in6&>(storage).sin6_port = 0;
  fd_ = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::runtime_error("bind: " + std::string(std::strerror(error)));
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  localPort_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                                : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
}

ControllerSocket::~ControllerSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void ControllerSocket::sendRaw(ByteView datagram) {
  socklen_t length = 0;
  const sockaddr_storage to = toSockaddr(host_, length);
  (void)::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), length);
}

// Waits against a fixed deadline, so interrupted waits and passing errors do not start the timeout
// afresh. An empty datagram comes back as empty Bytes; nullopt means that nothing came in time or
// that the socket failed.
std::optional<Bytes> ControllerSocket::receiveRaw(Millis timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    // One buffer per thread: a fresh 64 KiB one would be zeroed for every datagram.
    thread_local std::vector<std::uint8_t> buffer(65536);
    // poll can report a datagram that is then discarded, for example for a bad checksum.
    // MSG_DONTWAIT turns that into EAGAIN instead of a block past the deadline.
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        continue;
      }
      return std::nullopt;
    }
    return Bytes(buffer.begin(), buffer.begin() + n);
  }
}

// Any datagram breaks the silence, whoever sent it, and it is consumed by the check.
bool ControllerSocket::expectNothing(Millis duration) { return !receiveRaw(duration).has_value(); }

// deviceID goes both into the handshake's prologue and into the hello itself, while the optional
// parts become the payload of message 1. Throws when the handshake cannot be made from the key or
// cannot write its message.
PendingHello makeSessionHello(ByteView deviceID, ByteView key, const HelloOptions& options) {
  auto handshake = Handshake::make(Handshake::Role::initiator, key, Handshake::sessionPrologue(deviceID));
  if (!handshake) throw std::invalid_argument("session key must be 32 bytes");
  std::vector<std::pair<PayloadPart, Bytes>> parts;
  if (options.candidates) parts.emplace_back(PayloadPart::candidates, Candidate::encode(*options.candidates));
  if (options.resume) parts.emplace_back(PayloadPart::resume, *options.resume);
  auto message = handshake->writeMessage(encodeParts(parts));
  if (!message) throw std::runtime_error("handshake message 1");
  HelloBody hello{HelloBody::Mode::session, Bytes(deviceID.begin(), deviceID.end()), *message};
  return PendingHello{Wire::encode(Packet{hello}), std::move(*handshake)};
}

PendingHello makePairingHello(const PairingCode& code, std::string_view deviceName) {
  const auto psk = code.pairingKey();
  auto handshake = Handshake::make(Handshake::Role::initiator, psk, Handshake::pairingPrologue(code.macID));
  if (!handshake) throw std::invalid_argument("pairing key");
  const Bytes name(deviceName.begin(), deviceName.end());
  auto message = handshake->writeMessage(name);
  if (!message) throw std::runtime_error("handshake message 1");
  HelloBody hello{HelloBody::Mode::pairing, {}, *message};
  return PendingHello{Wire::encode(Packet{hello}), std::move(*handshake)};
}

// The payload has to be read before split, because it carries the session ID that split takes.
// Datagrams of another kind end at the first two checks, before the handshake state is used, so
// retryHello can pass in whatever arrives.
std::optional<Link> finishHello(PendingHello& hello, ByteView reply) {
  auto packet = Wire::decode(reply);
  if (!packet) return std::nullopt;
  const auto* body = std::get_if<HelloReplyBody>(&*packet);
  if (body == nullptr) return std::nullopt;
  auto payload = hello.handshake.readMessage(body->noise);
  if (!payload) return std::nullopt;
  auto accept = SessionAccept::decode(*payload);
  if (!accept) return std::nullopt;
  auto channel = hello.handshake.split(accept->sessionID);
  if (!channel) return std::nullopt;
  return Link{std::move(*channel), std::move(*accept)};
}

TestController::TestController(PeerAddress host, std::optional<PeerAddress> local)
    : host_(host), local_(local) {
  openSocket();
}

std::size_t TestController::openSocket() {
  sockets_.push_back(std::make_unique<ControllerSocket>(host_, local_));
  return sockets_.size() - 1;
}

// Sends once and returns the reply's bytes without using the handshake state, so the caller can
// still pass both to finishHello. Other datagrams that arrive meanwhile are dropped.
std::optional<Bytes> TestController::helloReply(const PendingHello& hello, Millis timeout, std::size_t index) {
  ControllerSocket& s = socket(index);
  s.sendRaw(hello.datagram);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto got = s.receiveRaw(left);
    if (!got) return std::nullopt;
    if (got->size() >= 2 && (*got)[1] == 2) return got;  // a plain hello reply
  }
}

namespace {

// Resends the same datagram in steps of 250 ms: a timeout of 600 ms sends at about 0, 250 and 500
// ms. A datagram that does not finish the hello is dropped and leaves that schedule as it was.
std::optional<Link> retryHello(ControllerSocket& s, PendingHello& hello, Millis timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  auto nextSend = Clock::now();
  while (Clock::now() < deadline) {
    if (Clock::now() >= nextSend) {
      s.sendRaw(hello.datagram);
      nextSend = Clock::now() + Millis(250);
    }
    const auto until = std::min(nextSend, deadline);
    // Rounding up keeps the loop from spinning: with 0.4 ms left, a truncating cast would give a
    // wait of 0, while ceil gives 1 ms.
    const auto wait = std::max(Millis(1), std::chrono::ceil<Millis>(until - Clock::now()));
    auto got = s.receiveRaw(wait);
    if (got) {
      if (auto link = finishHello(hello, *got)) return link;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Link> TestController::connect(ByteView deviceID, ByteView key, const HelloOptions& options,
                                            Millis timeout, std::size_t index) {
  PendingHello hello = makeSessionHello(deviceID, key, options);
  return retryHello(socket(index), hello, timeout);
}

std::optional<Link> TestController::pair(const PairingCode& code, std::string_view name, Millis timeout,
                                         std::size_t index) {
  PendingHello hello = makePairingHello(code, name);
  return retryHello(socket(index), hello, timeout);
}

// False means only that sealing failed; a datagram that the socket could not send still returns
// true.
bool TestController::send(Link& link, const Packet& packet, std::size_t index) {
  auto sealed = link.channel.seal(packet);
  if (!sealed) return false;
  socket(index).sendRaw(*sealed);
  return true;
}

std::optional<Received> TestController::receive(Link& link, Millis timeout, std::size_t index) {
  auto raw = socket(index).receiveRaw(timeout);
  if (!raw) return std::nullopt;
  Received out;
  out.raw = *raw;
  // A datagram that looks sealed but does not open with this link still gets the plain decode
  // below. When that fails too, it is returned with raw alone, so nullopt means that no datagram
  // was received.
  if (raw->size() >= 14 && Wire::sessionID(*raw)) {
    if (auto opened = link.channel.open(*raw)) {
      out.packet = std::move(*opened);
      return out;
    }
  }
  if (auto plain = Wire::decode(*raw)) {
    out.packet = std::move(*plain);
    out.plain = true;
  }
  return out;
}

}  // namespace qx::testing
