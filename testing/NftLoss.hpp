#pragma once
// Packet loss for a network namespace the test made, on nftables (through the one nft helper,
// Nftables): all UDP dropped, or a random share of it, in both directions of every link but
// loopback. The loss lives in a table of its own, deleted with the object.
//
//   QX_REQUIRE_OR_SKIP(NftLoss::available(), NftLoss::unavailableReason());
//   NftLoss loss(net.host());
//   loss.dropAllUdp();       // the host is cut off ...
//   loss.clear();            // ... and back
//   loss.dropRandomUdp(20);  // numgen random mod 100 < 20 drop
#include <cstdint>
#include <string>
#include <vector>

#include "testing/NetNamespace.hpp"

namespace qx::testing {

class NftLoss {
 public:
  static bool available();
  static std::string unavailableReason();

  // Loads the empty table into ns. Throws std::runtime_error with nft's message on failure.
  explicit NftLoss(const NetNamespace& ns);
  ~NftLoss();  // deletes the table; never throws
  NftLoss(const NftLoss&) = delete;
  NftLoss& operator=(const NftLoss&) = delete;

  // Each replaces the loss in force. Throws std::runtime_error when nft refuses.
  void dropAllUdp();
  // percent of the datagrams each way, chosen at random per datagram; 0 clears, 100 drops all.
  void dropRandomUdp(int percent);
  void clear();

  const std::string& table() const { return table_; }
  // The namespace's ruleset, for failure messages.
  std::string ruleset() const;

 private:
  void drop(const std::string& condition);

  const NetNamespace& ns_;
  std::string table_;
  std::vector<std::pair<std::string, std::uint64_t>> rules_;  // chain, handle
};

}  // namespace qx::testing
