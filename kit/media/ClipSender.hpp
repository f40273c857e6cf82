#pragma once
// The sending half of clipboard transfers for one session: numbers transfers, hands back the
// pieces to send, and repeats a transfer every 0.3 s or more until it is acknowledged or has
// been sent five times. Driven by its owner's clock; not thread-safe.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kit/protocol/ControlMessage.hpp"

namespace qx {

class ClipSender {
 public:
  struct Pending {
    std::uint32_t id = 0;
    std::vector<ClipPiece> pieces;
    double last = 0;  // seconds of the owner's clock
    int tries = 0;
    friend bool operator==(const Pending&, const Pending&) = default;
  };

  // nextID uniform in 1...2^31 - 1 from the system's random source.
  ClipSender();
  // A chosen starting id, for tests.
  explicit ClipSender(std::uint32_t nextID) : nextID_(nextID) {}

  // Starts a transfer (replacing any still pending) and returns its pieces to send now.
  std::vector<ClipPiece> send(std::string_view text, double now);
  // Ends the pending transfer when the id is its own.
  void acknowledge(std::uint32_t id);
  // The pieces to send again at `now`; none while not due, and none once given up.
  std::vector<ClipPiece> due(double now);

  const std::optional<Pending>& pending() const { return pending_; }
  std::uint32_t nextID() const { return nextID_; }

 private:
  std::optional<Pending> pending_;
  std::uint32_t nextID_;
};

}  // namespace qx
