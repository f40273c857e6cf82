#include "kit/outside/StunProbe.hpp"

#include <cmath>

#include "kit/outside/StunMessage.hpp"
#include "kit/protocol/Hex.hpp"

namespace qx {

StunProbe::StunProbe(PeerAddress server)
    : server(server), transaction(randomBytes(StunMessage::transactionIDSize)) {}

std::optional<Bytes> StunProbe::request(double now) {
  if (!std::isfinite(now)) return std::nullopt;
  const double interval = answeredAt ? refreshInterval : retransmitInterval;
  if (now - sentAt < interval) return std::nullopt;
  if (answeredAt) {
    transaction = randomBytes(StunMessage::transactionIDSize);
    answeredAt.reset();
  }
  sentAt = now;
  const StunMessage message{StunMessage::Method::binding, StunMessage::Class::request, transaction, {}};
  return message.encode(std::nullopt, true);
}

std::optional<PeerAddress> StunProbe::answer(std::span<const std::uint8_t> datagram, const PeerAddress& from,
                                             double now) {
  if (!std::isfinite(now) || !(from == server)) return std::nullopt;
  const auto message = StunMessage::parse(datagram);
  if (!message || message->method != StunMessage::Method::binding || message->cls != StunMessage::Class::success ||
      message->transactionID != transaction)
    return std::nullopt;
  const auto value = message->value(StunMessage::Type::xorMappedAddress);
  if (!value) return std::nullopt;
  const auto address = StunMessage::xorAddress(*value, message->transactionID);
  if (!address) return std::nullopt;
  answeredAt = now;
  return address;
}

}  // namespace qx
