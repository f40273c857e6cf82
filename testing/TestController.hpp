#pragma once
// A controller for tests and probes: speaks the protocol to a host over plain UDP sockets, each
// socket one peer of the host. It builds hellos (session and pairing), finishes the handshake
// from the reply, seals and opens packets, and waits for what the host sends with a bound.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Candidate.hpp"
#include "kit/protocol/Packet.hpp"
#include "kit/protocol/PeerAddress.hpp"
#include "kit/security/Handshake.hpp"
#include "kit/security/PairingCode.hpp"
#include "kit/security/SecureChannel.hpp"
#include "kit/security/SessionAccept.hpp"

namespace qx::testing {

using Millis = std::chrono::milliseconds;

// One UDP socket on 127.0.0.1:0 (or a chosen local address), talking to one host address.
class ControllerSocket {
 public:
  ControllerSocket(const PeerAddress& host, std::optional<PeerAddress> local = std::nullopt);
  ~ControllerSocket();
  ControllerSocket(const ControllerSocket&) = delete;
  ControllerSocket& operator=(const ControllerSocket&) = delete;

  std::uint16_t localPort() const { return localPort_; }
  // The socket itself, for a caller that reads it its own way (a benchmark's receive loop).
  int fd() const { return fd_; }
  void sendRaw(ByteView datagram);
  // The next datagram within the timeout.
  std::optional<Bytes> receiveRaw(Millis timeout);
  // True when nothing at all arrives within the duration.
  bool expectNothing(Millis duration);

 private:
  int fd_ = -1;
  std::uint16_t localPort_ = 0;
  PeerAddress host_;
};

// A hello with the handshake state that its reply completes.
struct PendingHello {
  Bytes datagram;
  Handshake handshake;
};

struct HelloOptions {
  std::optional<std::vector<Candidate>> candidates;
  std::optional<Bytes> resume;
};

PendingHello makeSessionHello(ByteView deviceID, ByteView key, const HelloOptions& options = {});
PendingHello makePairingHello(const PairingCode& code, std::string_view deviceName);

// A session after its hello reply: the channel and what the host accepted.
struct Link {
  SecureChannel channel;
  SessionAccept accept;
};

// readMessage, SessionAccept, split; absent when the reply does not complete the hello.
std::optional<Link> finishHello(PendingHello& hello, ByteView reply);

// What the host sent, classified.
struct Received {
  Bytes raw;
  std::optional<Packet> packet;  // opened (sealed) or decoded (plain); absent when neither works
  bool plain = false;
  bool versionAnswer() const { return raw == Bytes{0x01, 0x06, 0x00}; }
};

// Sockets, links and bounded waits. Not thread-safe.
class TestController {
 public:
  explicit TestController(PeerAddress host, std::optional<PeerAddress> local = std::nullopt);

  const PeerAddress& host() const { return host_; }
  // Socket 0 exists from the start; each new one is a new peer of the host.
  std::size_t openSocket();
  ControllerSocket& socket(std::size_t index = 0) { return *sockets_.at(index); }

  void sendRaw(ByteView datagram, std::size_t socket = 0) { this->socket(socket).sendRaw(datagram); }
  bool expectNothing(Millis duration, std::size_t socket = 0) { return this->socket(socket).expectNothing(duration); }

  // Sends the hello (again every 250 ms, same bytes) until a reply completes it.
  std::optional<Link> connect(ByteView deviceID, ByteView key, const HelloOptions& options = {},
                              Millis timeout = Millis(3000), std::size_t socket = 0);
  std::optional<Link> pair(const PairingCode& code, std::string_view name, Millis timeout = Millis(3000),
                           std::size_t socket = 0);
  // The hello reply to one sent hello, or nothing within the timeout.
  std::optional<Bytes> helloReply(const PendingHello& hello, Millis timeout, std::size_t socket = 0);

  // Seals and sends.
  bool send(Link& link, const Packet& packet, std::size_t socket = 0);
  // The next datagram, opened with the link when sealed.
  std::optional<Received> receive(Link& link, Millis timeout, std::size_t socket = 0);
  // The first packet of the wanted case within the timeout; everything else is skipped.
  template <class T>
  std::optional<T> waitFor(Link& link, Millis timeout, std::size_t socket = 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto got = receive(link, left, socket);
      if (!got) return std::nullopt;
      if (got->packet) {
        if (const auto* value = std::get_if<T>(&*got->packet)) return *value;
      }
    }
  }
  // The first control message of the wanted case.
  template <class T>
  std::optional<T> waitForControl(Link& link, Millis timeout, std::size_t socket = 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto control = waitFor<ControlMessage>(link, left, socket);
      if (!control) return std::nullopt;
      if (const auto* value = std::get_if<T>(&*control)) return *value;
    }
  }

 private:
  PeerAddress host_;
  std::optional<PeerAddress> local_;
  std::vector<std::unique_ptr<ControllerSocket>> sockets_;
};

}  // namespace qx::testing
