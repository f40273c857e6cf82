// A TurnClient brought to allocated by a scripted exchange (with a channel bound and requests
// pending), fed the input as a datagram, or with the first byte odd as an answer to one of its
// pending requests (the input's bytes 8-19 replaced by that transaction ID), then ticked:
// relayedBytes grows exactly by the payloads receive returns.
#include <vector>

#include "fuzz/Check.hpp"
#include "kit/outside/TurnClient.hpp"

namespace {
using namespace qx;
using Type = StunMessage::Type;

struct Scripted {
  std::vector<Bytes> sent;
  std::shared_ptr<TurnClient> client;
  Bytes key;

  Scripted() {
    client = TurnClient::make("user", "pass", [this](std::span<const std::uint8_t> b) { sent.emplace_back(b.begin(), b.end()); });
    const auto k = StunMessage::longTermKey("user", "qx.test", "pass");
    key.assign(k.begin(), k.end());
    client->allocate(0);
    auto first = *StunMessage::parse(sent.back());
    StunMessage challenge{first.method, StunMessage::Class::error, first.transactionID,
                          {{Type::errorCode, {0, 0, 4, 1}}, {Type::nonce, {'n'}}, {Type::realm, {'q', 'x', '.', 't', 'e', 's', 't'}}}};
    client->receive(challenge.encode(), 0);
    auto second = *StunMessage::parse(sent.back());
    const auto relayed = *PeerAddress::parse("127.0.0.1:50000");
    StunMessage success{second.method, StunMessage::Class::success, second.transactionID,
                        {StunMessage::xorAddressAttribute(Type::xorRelayedAddress, relayed, second.transactionID)}};
    client->receive(success.encode(key), 0);
    client->permit(std::vector{*PeerAddress::parse("192.0.2.5:7000")}, 0);
    client->bindChannel(*PeerAddress::parse("192.0.2.5:7000"), 0);
    client->bindChannel(*PeerAddress::parse("[2001:db8::5]:7000"), 0);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Scripted s;
  CHECK(std::holds_alternative<TurnClient::Allocated>(s.client->state()));
  Bytes input(data, data + size);
  if (size > 0 && (data[0] & 1) != 0) {
    input.erase(input.begin());
    // The pending requests are the last ones sent.
    std::vector<Bytes> ids;
    for (const auto& b : s.sent)
      if (auto m = StunMessage::parse(b); m && m->cls == StunMessage::Class::request) ids.emplace_back(m->transactionID.begin(), m->transactionID.end());
    if (!ids.empty() && input.size() >= 20) {
      const Bytes& id = ids[(data[0] >> 1) % ids.size()];
      std::copy(id.begin(), id.end(), input.begin() + 8);
    }
  }
  const std::int64_t before = s.client->relayedBytes();
  const auto got = s.client->receive(input, 1.0);
  const std::int64_t expected = before + (got ? static_cast<std::int64_t>(got->first.size()) : 0);
  CHECK(s.client->relayedBytes() == expected);
  if (got) CHECK(got->first.size() <= size);
  s.client->tick(2.0);
  s.client->tick(600.0);
  CHECK(s.client->relayedBytes() == expected);
  s.client->close(601.0);
  CHECK(std::holds_alternative<TurnClient::Idle>(s.client->state()));
  return 0;
}
