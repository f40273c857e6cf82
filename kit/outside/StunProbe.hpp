#pragma once
// Paces the Binding requests that learn a socket's server-reflexive address and recognises the
// answer. Owns no socket or timer: the owner asks on every tick and offers every datagram.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/PeerAddress.hpp"

namespace qx {

struct StunProbe {
  static constexpr double retransmitInterval = 0.3;
  static constexpr double refreshInterval = 25.0;

  PeerAddress server;
  Bytes transaction;
  double sentAt = -std::numeric_limits<double>::infinity();
  std::optional<double> answeredAt;

  // A fresh transaction, nothing sent yet: the first request goes out at once.
  explicit StunProbe(PeerAddress server);

  // A 28-byte Binding request when one is due (0.3 s while unanswered, 25 s after an answer,
  // counted from the last request). Nothing for a non-finite now.
  std::optional<Bytes> request(double now);
  // The XOR-MAPPED-ADDRESS of a Binding success to the current transaction from server;
  // anything else leaves the probe unchanged.
  std::optional<PeerAddress> answer(std::span<const std::uint8_t> datagram, const PeerAddress& from, double now);
};

}  // namespace qx
