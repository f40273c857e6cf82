#pragma once
// A UDP proxy on loopback that spoils traffic on purpose: random loss, delay, jitter (so that
// datagrams overtake each other), a blackhole, and a filter for chosen datagrams. A client
// sends to address(); each client source gets an upstream socket of its own, so the host sees
// one source per client socket (a client that moves to a new socket shows as a new source).
// One thread of its own does the work; every setter may be called from any thread.
//
//   UdpImpairProxy proxy(*PeerAddress::fromHost("127.0.0.1", hostPort));
//   proxy.set(UdpImpairProxy::both, {.loss = 0.2, .delay = 0.005, .jitter = 0.01});
//   ... dial proxy.address() ...
//   proxy.setBlackhole(true);
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "kit/protocol/PeerAddress.hpp"

namespace qx::testing {

class UdpImpairProxy {
 public:
  enum class Direction : std::uint8_t { toHost, toClient };
  struct Both {};
  static constexpr Both both{};

  struct Impairment {
    double loss = 0;    // chance (0 to 1) that a datagram is dropped
    double delay = 0;   // seconds every datagram is held
    double jitter = 0;  // up to this many seconds more, at random
  };

  struct Counts {
    std::uint64_t forwarded[2] = {0, 0};  // by Direction
    std::uint64_t dropped[2] = {0, 0};
  };

  // A datagram for which this gives true is dropped (counted as dropped).
  using Filter = std::function<bool(Direction, std::span<const std::uint8_t>)>;

  // Listens on a free port of the upstream's loopback family (127.0.0.1 or ::1). seed makes the
  // random choices repeatable. Throws std::runtime_error when a socket cannot be made.
  explicit UdpImpairProxy(const PeerAddress& upstream, std::uint32_t seed = 1);
  ~UdpImpairProxy();
  UdpImpairProxy(const UdpImpairProxy&) = delete;
  UdpImpairProxy& operator=(const UdpImpairProxy&) = delete;

  const PeerAddress& address() const { return address_; }

  void set(Direction direction, Impairment impairment);
  void set(Both, Impairment impairment);
  // Drops everything both ways while on; datagrams held for delay are dropped too.
  void setBlackhole(bool on);
  void setFilter(Filter filter);
  Counts counts() const;

  struct State;

 private:
  PeerAddress address_;
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
