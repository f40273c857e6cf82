#include "kit/outside/TurnClient.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "kit/protocol/Hex.hpp"

namespace qx {
namespace {
using Method = StunMessage::Method;
using Type = StunMessage::Type;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string_view textOf(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes be32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes newTransaction() { return randomBytes(StunMessage::transactionIDSize); }

}  // namespace

std::shared_ptr<TurnClient> TurnClient::make(std::string username, std::string password, Send send) {
  return std::shared_ptr<TurnClient>(new TurnClient(std::move(username), std::move(password), std::move(send)));
}

TurnClient::TurnClient(std::string username, std::string password, Send send)
    : username_(std::move(username)), password_(std::move(password)), send_(std::move(send)) {}

TurnClient::TransactionKey TurnClient::transactionKey(std::span<const std::uint8_t> id) {
  TransactionKey key{};
  std::copy_n(id.begin(), std::min(id.size(), key.size()), key.begin());
  return key;
}

TurnClient::AddressKey TurnClient::addressKey(std::span<const std::uint8_t> ip) {
  AddressKey key{std::min<std::size_t>(ip.size(), 16), {}};
  std::copy_n(ip.begin(), key.first, key.second.begin());
  return key;
}

std::optional<TurnClient::Channel> TurnClient::channel(const PeerAddress& peer) const {
  const auto it = channels_.find(peer);
  if (it == channels_.end()) return std::nullopt;
  return it->second;
}

Bytes TurnClient::channelDataFrame(std::uint16_t number, std::span<const std::uint8_t> payload) {
  if (payload.size() > 0xFFFF) return {};
  Bytes frame;
  frame.reserve(4 + payload.size());
  frame.push_back(static_cast<std::uint8_t>(number >> 8));
  frame.push_back(static_cast<std::uint8_t>(number));
  frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::optional<std::pair<std::uint16_t, std::span<const std::uint8_t>>> TurnClient::channelDataPayload(
    std::span<const std::uint8_t> datagram) {
  if (datagram.size() < 4 || (datagram[0] & 0xF0) != 0x40) return std::nullopt;
  const std::size_t length = (std::size_t{datagram[2]} << 8) | datagram[3];
  if (length > datagram.size() - 4) return std::nullopt;
  const auto number = static_cast<std::uint16_t>((datagram[0] << 8) | datagram[1]);
  return std::pair{number, datagram.subspan(4, length)};
}

void TurnClient::setState(State state) {
  if (state == state_) return;
  state_ = std::move(state);
  if (onState) {
    // A copy: the handler may replace onState or the state while it runs.
    auto handler = onState;
    const State reported = state_;
    handler(reported);
  }
}

void TurnClient::transact(Method method, InlineBytes transactionID, std::vector<StunMessage::Attribute> attributes,
                          bool authenticate, double now) {
  StunMessage message{method, StunMessage::Class::request, std::move(transactionID), std::move(attributes)};
  const bool withCredentials = authenticate && realm_ && nonce_ && key_;
  Bytes raw;
  if (withCredentials) {
    StunMessage wire = message;
    wire.attributes.push_back({Type::username, bytesOf(username_)});
    wire.attributes.push_back({Type::realm, *realm_});
    wire.attributes.push_back({Type::nonce, *nonce_});
    raw = wire.encode(std::span<const std::uint8_t>(*key_));
  } else {
    raw = message.encode();
  }
  if (raw.empty()) return;
  const TransactionKey id = transactionKey(message.transactionID);
  pending_[id] = Pending{std::move(message), raw, now, 1, withCredentials};
  send_(raw);
}

void TurnClient::sendRefresh(std::uint32_t lifetime, double now) {
  transact(Method::refresh, newTransaction(), {{Type::lifetime, be32(lifetime)}}, true, now);
}

void TurnClient::sendChannelBind(std::uint16_t number, const PeerAddress& peer, double now) {
  Bytes id = newTransaction();
  std::vector<StunMessage::Attribute> attributes{
      {Type::channelNumber, {static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number), 0, 0}},
      StunMessage::xorAddressAttribute(Type::xorPeerAddress, peer, id)};
  transact(Method::channelBind, std::move(id), std::move(attributes), true, now);
}

void TurnClient::allocate(double now) {
  if (!std::isfinite(now) || !std::holds_alternative<Idle>(state_)) return;
  auto self = shared_from_this();
  setState(Allocating{});
  if (!std::holds_alternative<Allocating>(state_)) return;
  transact(Method::allocate, newTransaction(), {{Type::requestedTransport, {0x11, 0, 0, 0}}}, false, now);
}

std::optional<std::pair<Bytes, PeerAddress>> TurnClient::receive(std::span<const std::uint8_t> datagram, double now) {
  if (!std::isfinite(now)) return std::nullopt;
  auto self = shared_from_this();
  if (const auto frame = channelDataPayload(datagram)) {
    for (const auto& [peer, channel] : channels_) {
      if (channel.number != frame->first) continue;
      relayedBytes_ += static_cast<std::int64_t>(frame->second.size());
      return std::pair{Bytes(frame->second.begin(), frame->second.end()), peer};
    }
    return std::nullopt;
  }
  const auto message = StunMessage::parse(datagram);
  if (!message) return std::nullopt;
  if (message->method == Method::data && message->cls == StunMessage::Class::indication) {
    const auto peerValue = message->value(Type::xorPeerAddress);
    const auto data = message->value(Type::data);
    if (!peerValue || !data) return std::nullopt;
    const auto peer = StunMessage::xorAddress(*peerValue, message->transactionID);
    if (!peer) return std::nullopt;
    relayedBytes_ += static_cast<std::int64_t>(data->size());
    return std::pair{Bytes(data->begin(), data->end()), *peer};
  }
  const auto it = pending_.find(transactionKey(message->transactionID));
  if (it == pending_.end() || it->second.message.method != message->method) return std::nullopt;
  if (message->cls == StunMessage::Class::success && it->second.authenticated &&
      (!key_ || !StunMessage::verifyIntegrity(datagram, *key_)))
    return std::nullopt;
  const Pending request = std::move(it->second);
  pending_.erase(it);
  if (message->cls == StunMessage::Class::error) {
    handleError(*message, request, now);
  } else if (message->cls == StunMessage::Class::success) {
    handleSuccess(*message, request, now);
  }
  return std::nullopt;
}

void TurnClient::handleSuccess(const StunMessage& response, const Pending& request, double now) {
  switch (request.message.method) {
    case Method::channelBind: {
      const auto value = request.message.value(Type::xorPeerAddress);
      if (!value) return;
      const auto peer = StunMessage::xorAddress(*value, request.message.transactionID);
      if (!peer) return;
      if (const auto it = channels_.find(*peer); it != channels_.end()) it->second.confirmed = true;
      return;
    }
    case Method::allocate: {
      const auto relayedValue = response.value(Type::xorRelayedAddress);
      const auto relayed =
          relayedValue ? StunMessage::xorAddress(*relayedValue, response.transactionID) : std::nullopt;
      if (!relayed) {
        setState(Failed{});
        return;
      }
      allocatedAt_ = now;
      lifetime_ = response.uint32(Type::lifetime).value_or(defaultLifetime);
      const auto mappedValue = response.value(Type::xorMappedAddress);
      const auto mapped = mappedValue ? StunMessage::xorAddress(*mappedValue, response.transactionID) : std::nullopt;
      setState(Allocated{*relayed, mapped});
      return;
    }
    default:
      return;
  }
}

void TurnClient::handleError(const StunMessage& response, const Pending& request, double now) {
  const auto code = response.errorCode();
  if (code == 438 || (code == 401 && !request.authenticated)) {
    std::optional<Bytes> realm = realm_;
    if (const auto v = response.value(Type::realm)) realm = Bytes(v->begin(), v->end());
    std::optional<Bytes> nonce;
    if (const auto v = response.value(Type::nonce)) nonce = Bytes(v->begin(), v->end());
    if (realm && nonce) {
      realm_ = std::move(realm);
      nonce_ = std::move(nonce);
      const auto key = StunMessage::longTermKey(username_, textOf(*realm_), password_);
      key_ = Bytes(key.begin(), key.end());
      StunMessage renewed = request.message.renewedTransaction();
      transact(renewed.method, std::move(renewed.transactionID), std::move(renewed.attributes), true, now);
      return;
    }
  }
  if (request.message.method == Method::allocate || request.message.method == Method::refresh) setState(Failed{code});
}

double TurnClient::refreshThreshold() const {
  // Short grants would otherwise refresh on every tick.
  return std::max({lifetime_ - 60.0, lifetime_ / 2.0, 1.0});
}

void TurnClient::tick(double now) {
  if (!std::isfinite(now)) return;
  auto self = shared_from_this();
  std::vector<TransactionKey> ids;
  ids.reserve(pending_.size());
  for (const auto& entry : pending_) ids.push_back(entry.first);
  for (const auto& id : ids) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) continue;
    Pending& p = it->second;
    if (now - p.sentAt < 0.5 * std::ldexp(1.0, p.tries - 1)) continue;
    if (p.tries < maxTransmissions) {
      ++p.tries;
      p.sentAt = now;
      const Bytes raw = p.raw;
      send_(raw);
    } else {
      const bool wasAllocate = p.message.method == Method::allocate;
      pending_.erase(it);
      if (wasAllocate) setState(Failed{});
    }
  }
  if (!std::holds_alternative<Allocated>(state_)) return;

  if (now - allocatedAt_ >= refreshThreshold()) {
    allocatedAt_ = now;
    sendRefresh(defaultLifetime, now);
  }
  if (!std::holds_alternative<Allocated>(state_)) return;

  Bytes id = newTransaction();
  std::vector<StunMessage::Attribute> stale;
  for (auto& [ip, at] : permissions_) {
    if (now - at < permissionRefresh) continue;
    at = now;
    if (const auto peer = PeerAddress::make(std::span(ip.second).first(ip.first), 0))
      stale.push_back(StunMessage::xorAddressAttribute(Type::xorPeerAddress, *peer, id));
  }
  if (!stale.empty()) transact(Method::createPermission, std::move(id), std::move(stale), true, now);
  if (!std::holds_alternative<Allocated>(state_)) return;

  std::vector<std::pair<PeerAddress, std::uint16_t>> due;
  for (auto& [peer, channel] : channels_) {
    if (now - channel.at < channelRefresh) continue;
    channel.at = now;
    due.emplace_back(peer, channel.number);
  }
  for (const auto& [peer, number] : due) {
    // The owner may have closed the client from inside send.
    if (!std::holds_alternative<Allocated>(state_) || !channels_.contains(peer)) return;
    sendChannelBind(number, peer, now);
  }
}

void TurnClient::relayData(std::span<const std::uint8_t> payload, const PeerAddress& to) {
  if (!std::holds_alternative<Allocated>(state_)) return;
  auto self = shared_from_this();
  Bytes datagram;
  const auto it = channels_.find(to);
  if (it != channels_.end() && it->second.confirmed) {
    datagram = channelDataFrame(it->second.number, payload);
  } else if (payload.size() <= 0xFFFF) {
    StunMessage indication = StunMessage::make(Method::send, StunMessage::Class::indication);
    indication.attributes.push_back(StunMessage::xorAddressAttribute(Type::xorPeerAddress, to, indication.transactionID));
    indication.attributes.push_back({Type::data, Bytes(payload.begin(), payload.end())});
    datagram = indication.encode();
  }
  if (datagram.empty()) return;
  relayedBytes_ += static_cast<std::int64_t>(payload.size());
  send_(datagram);
}

void TurnClient::permit(std::span<const PeerAddress> peers, double now) {
  if (!std::isfinite(now) || !std::holds_alternative<Allocated>(state_)) return;
  auto self = shared_from_this();
  std::vector<PeerAddress> fresh;
  for (const auto& peer : peers) {
    if (permissions_.contains(addressKey(peer.ip()))) continue;
    if (std::ranges::any_of(fresh, [&](const PeerAddress& f) { return std::ranges::equal(f.ip(), peer.ip()); }))
      continue;
    fresh.push_back(peer);
  }
  if (fresh.empty()) return;
  Bytes id = newTransaction();
  std::vector<StunMessage::Attribute> attributes;
  for (const auto& peer : fresh) {
    attributes.push_back(StunMessage::xorAddressAttribute(Type::xorPeerAddress, peer, id));
    permissions_[addressKey(peer.ip())] = now;
  }
  transact(Method::createPermission, std::move(id), std::move(attributes), true, now);
}

void TurnClient::bindChannel(const PeerAddress& peer, double now) {
  if (!std::isfinite(now) || !std::holds_alternative<Allocated>(state_)) return;
  if (channels_.contains(peer) || nextChannel_ > lastChannel) return;
  auto self = shared_from_this();
  const auto number = static_cast<std::uint16_t>(nextChannel_++);
  channels_[peer] = Channel{number, now, false};
  sendChannelBind(number, peer, now);
}

void TurnClient::updateCredentials(std::string username, std::string password, double now) {
  if (!std::isfinite(now) || !std::holds_alternative<Allocated>(state_) || !realm_) return;
  auto self = shared_from_this();
  username_ = std::move(username);
  password_ = std::move(password);
  const auto key = StunMessage::longTermKey(username_, textOf(*realm_), password_);
  key_ = Bytes(key.begin(), key.end());
  allocatedAt_ = now;
  sendRefresh(defaultLifetime, now);
}

void TurnClient::close(double now) {
  if (!std::isfinite(now)) return;
  auto self = shared_from_this();
  const bool wasAllocated = std::holds_alternative<Allocated>(state_);
  if (wasAllocated) {
    sendRefresh(0, now);
    permissions_.clear();
    channels_.clear();
  }
  setState(Idle{});
}

}  // namespace qx
