#pragma once
// A scripted NAT-PMP gateway on 127.0.0.1 and a free port, answering on its own thread and
// recording every request. The epoch counts seconds since it started, from a settable base.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/PeerAddress.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {

class FakeNatPmpGateway {
 public:
  struct Behaviour {
    std::uint16_t result = 0;                       // result code of every answer
    std::array<std::uint8_t, 4> external{203, 0, 113, 7};
    std::optional<std::uint32_t> lifetime;          // granted lifetime; default the requested one
    bool silent = false;                            // record requests, answer nothing
    std::uint32_t epochBase = 100000;               // epoch = base + whole seconds since set
  };
  struct Request {
    Bytes bytes;
    PeerAddress from;
    std::chrono::steady_clock::time_point at;
    bool isMapping() const { return bytes.size() == 12 && bytes[1] == 1 && lifetime() != 0; }
    bool isDeletion() const { return bytes.size() == 12 && bytes[1] == 1 && lifetime() == 0; }
    bool isExternalAddress() const { return bytes.size() == 2 && bytes[1] == 0; }
    std::uint16_t internalPort() const { return static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]); }
    std::uint32_t lifetime() const {
      return (std::uint32_t{bytes[8]} << 24) | (std::uint32_t{bytes[9]} << 16) | (std::uint32_t{bytes[10]} << 8) |
             bytes[11];
    }
  };

  FakeNatPmpGateway();
  ~FakeNatPmpGateway();
  FakeNatPmpGateway(const FakeNatPmpGateway&) = delete;
  FakeNatPmpGateway& operator=(const FakeNatPmpGateway&) = delete;

  PeerAddress address() const { return address_; }
  void setBehaviour(const Behaviour& behaviour);
  std::vector<Request> requests() const;
  std::size_t count(bool (Request::*kind)() const) const;
  // Waits (bounded) until the recorded requests satisfy the predicate.
  bool waitFor(const std::function<bool(const std::vector<Request>&)>& predicate, std::chrono::milliseconds timeout);
  // Sends raw bytes from the gateway's own socket.
  void sendFromGateway(std::span<const std::uint8_t> datagram, const PeerAddress& to);

 private:
  void run();
  Bytes answer(const Bytes& request, const Behaviour& b, std::uint32_t epoch) const;

  UdpEndpoint socket_;
  PeerAddress address_;
  mutable std::mutex mutex_;
  Behaviour behaviour_;
  std::chrono::steady_clock::time_point epochStart_;
  std::vector<Request> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qx::testing
