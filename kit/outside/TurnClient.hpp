#pragma once
// One TURN allocation (UDP, long-term credentials): allocate, keep alive, permissions, channel
// bindings, wrapping data for a peer and unwrapping what the relay sends back. Owns no socket
// or timer: datagrams to the server leave through send, the owner hands in every datagram from
// the server's address and calls tick. Used from one serial queue; send and onState are called
// synchronously, and the owner may call back in or drop its last reference from them.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kit/outside/StunMessage.hpp"
#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/PeerAddress.hpp"

namespace qx {

class TurnClient : public std::enable_shared_from_this<TurnClient> {
 public:
  struct Allocated {
    PeerAddress relayed;
    std::optional<PeerAddress> mapped;
    friend bool operator==(const Allocated&, const Allocated&) = default;
  };
  struct Failed {
    std::optional<int> code;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Allocating {
    friend bool operator==(const Allocating&, const Allocating&) = default;
  };
  using State = std::variant<Allocated, Failed, Idle, Allocating>;
  using Send = std::function<void(std::span<const std::uint8_t>)>;

  struct Channel {
    std::uint16_t number = 0;
    double at = 0;
    bool confirmed = false;
  };

  static constexpr std::uint16_t firstChannel = 0x4000;
  static constexpr std::uint16_t lastChannel = 0x4FFF;
  static constexpr std::uint32_t defaultLifetime = 600;
  static constexpr double permissionRefresh = 240;
  static constexpr double channelRefresh = 480;
  static constexpr int maxTransmissions = 5;

  static std::shared_ptr<TurnClient> make(std::string username, std::string password, Send send);
  TurnClient(const TurnClient&) = delete;
  TurnClient& operator=(const TurnClient&) = delete;

  // Told every change of state, synchronously.
  std::function<void(const State&)> onState;

  const State& state() const { return state_; }
  std::int64_t relayedBytes() const { return relayedBytes_; }

  // Every operation that takes now does nothing for a non-finite now.
  void allocate(double now);
  // The payload and its peer when the datagram relays data; nothing otherwise.
  std::optional<std::pair<Bytes, PeerAddress>> receive(std::span<const std::uint8_t> datagram, double now);
  // In allocated only; a payload its framing cannot carry is dropped and not counted.
  void relayData(std::span<const std::uint8_t> payload, const PeerAddress& to);
  void permit(std::span<const PeerAddress> peers, double now);
  void bindChannel(const PeerAddress& peer, double now);
  void tick(double now);
  void updateCredentials(std::string username, std::string password, double now);
  void close(double now);

  // A look inside, for the owner's diagnostics and for tests.
  std::size_t pendingCount() const { return pending_.size(); }
  double lifetime() const { return lifetime_; }
  double allocatedAt() const { return allocatedAt_; }
  std::optional<Channel> channel(const PeerAddress& peer) const;
  std::size_t permissionCount() const { return permissions_.size(); }

  // ChannelData framing: number, length, payload, no padding. Empty for a payload over 65535.
  static Bytes channelDataFrame(std::uint16_t number, std::span<const std::uint8_t> payload);
  // The number and payload of a datagram passing the ChannelData test (0x4000-0x4FFF, length
  // within the datagram; trailing bytes ignored).
  static std::optional<std::pair<std::uint16_t, std::span<const std::uint8_t>>> channelDataPayload(
      std::span<const std::uint8_t> datagram);

 private:
  struct Pending {
    StunMessage message;
    Bytes raw;
    double sentAt = 0;
    int tries = 1;
    bool authenticated = false;
  };

  TurnClient(std::string username, std::string password, Send send);

  void transact(StunMessage::Method method, InlineBytes transactionID, std::vector<StunMessage::Attribute> attributes,
                bool authenticate, double now);
  void setState(State state);
  void handleSuccess(const StunMessage& response, const Pending& request, double now);
  void handleError(const StunMessage& response, const Pending& request, double now);
  void sendRefresh(std::uint32_t lifetime, double now);
  void sendChannelBind(std::uint16_t number, const PeerAddress& peer, double now);
  double refreshThreshold() const;

  State state_ = Idle{};
  std::int64_t relayedBytes_ = 0;
  std::string username_;
  std::string password_;
  Send send_;
  // Kept as received and echoed byte for byte, valid UTF-8 or not.
  std::optional<Bytes> realm_;
  std::optional<Bytes> nonce_;
  std::optional<Bytes> key_;
  // Fixed-size keys: transaction IDs are 12 bytes, addresses 4 or 16.
  using TransactionKey = std::array<std::uint8_t, StunMessage::transactionIDSize>;
  using AddressKey = std::pair<std::size_t, std::array<std::uint8_t, 16>>;
  static TransactionKey transactionKey(std::span<const std::uint8_t> id);
  static AddressKey addressKey(std::span<const std::uint8_t> ip);

  std::map<TransactionKey, Pending> pending_;
  std::map<AddressKey, double> permissions_;
  std::unordered_map<PeerAddress, Channel> channels_;
  std::uint32_t nextChannel_ = firstChannel;
  double allocatedAt_ = 0;
  double lifetime_ = defaultLifetime;
};

}  // namespace qx
