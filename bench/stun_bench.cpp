// STUN encode and decode per message, against HMAC-SHA1 of the same bytes and plain copies.
#include <benchmark/benchmark.h>

#include "kit/outside/StunMessage.hpp"
#include "kit/outside/TurnClient.hpp"
#include "kit/protocol/Hex.hpp"
#include "platform/crypto/LegacyDigest.hpp"

namespace {
using namespace qx;
using Type = StunMessage::Type;

// A STUN transaction ID is 12 bytes, hence 24 hex digits. The message builders below share this
// one, so the XORed address and the message header agree on it.
const Bytes id = *hexData("b7e7a701bc34d686fa87dfae");

StunMessage bindingRequest() { return StunMessage{StunMessage::Method::binding, StunMessage::Class::request, id, {}}; }

// What coturn answers to a Binding request.
Bytes bindingSuccess() {
  const auto mapped = *PeerAddress::parse("127.0.0.1:40000");
  // The mapped address goes in twice, XORed by xorAddressAttribute and plain in the next entry,
  // where 0x9C, 0x40 is port 40000 again. The XOR form needs the message's own id, because the
  // parsing side undoes it with the ID read from the header.
  StunMessage m{StunMessage::Method::binding, StunMessage::Class::success, id,
                {StunMessage::xorAddressAttribute(Type::xorMappedAddress, mapped, id),
                 {0x0001, {0, 1, 0x9C, 0x40, 127, 0, 0, 1}},
                 {0x802B, {0, 1, 0x0D, 0x96, 127, 0, 0, 1}},
                 {0x8022, {'C', 'o', 't', 'u', 'r', 'n', '-', '4', '.', '6', '.', '1', ' ', '\'', 'G', 'o', 'r', 's', 't',
                           '\''}}}};
  return m.encode(std::nullopt, true);
}

StunMessage authenticatedAllocate() {
  // 13 characters, and the realm below has 7. Neither is a multiple of four, so STUN's attribute
  // padding takes part, with 3 bytes and 1 byte.
  const std::string user = "u0123456789ab";
  return StunMessage{StunMessage::Method::allocate,
                     StunMessage::Class::request,
                     id,
                     {{Type::requestedTransport, {0x11, 0, 0, 0}},
                      {Type::username, Bytes(user.begin(), user.end())},
                      {Type::realm, {'q', 'x', '.', 't', 'e', 's', 't'}},
                      {Type::nonce, Bytes(16, 'n')}}};
}

// The value is arbitrary, as the HMAC costs the same for other bytes; the length matches
// longTermKey.
const Bytes key(16, 0x42);

// The three literals hold 44, 48 and 24 bytes, 116 in total. The last 24 are the integrity
// attribute, a 4-byte header and the 20-byte HMAC-SHA1. It has to stay last, since
// BM_HmacSha1LongTermRequest finds the covered part by subtracting from the end.
const Bytes longTermRequest = *hexData(
    "000100602112a44278ad3433c6ad72c029da412e00060012e3839ee38388e383aae38383e382afe382b90000"
    "0015001c662f2f3439396b39353464364f4c33346f4c394653547679363473410014000b6578616d706c652e6f726700"
    "00080014f67024656dd64a3e02b8e0712e85c9a28ca89666");
// The finished key, so that neither benchmark using it times a key derivation.
const Bytes longTermKey = *hexData("e8ca7ad59d5eb0518e312911d2dab2a9");

// The references: a plain copy of the same bytes.
void copyLoop(benchmark::State& state, const Bytes& bytes) {
  for (auto _ : state) {
    Bytes copy(bytes.begin(), bytes.end());
    // Letting the pointer escape and then clobbering memory makes the copied bytes count as
    // observed; otherwise the compiler could drop the copy.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

void BM_BindingRequestEncodeParse(benchmark::State& state) {
  const StunMessage request = bindingRequest();
  for (auto _ : state) {
    const Bytes wire = request.encode(std::nullopt, true);
    auto parsed = StunMessage::parse(wire);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_BindingRequestEncodeParse);

void BM_CopyBindingRequest(benchmark::State& state) {
  const Bytes wire = bindingRequest().encode(std::nullopt, true);
  copyLoop(state, wire);
}
BENCHMARK(BM_CopyBindingRequest);

void BM_BindingSuccessParseAddress(benchmark::State& state) {
  const Bytes wire = bindingSuccess();
  for (auto _ : state) {
    auto parsed = StunMessage::parse(wire);
    // Both dereferences rely on bindingSuccess() having put this attribute in.
    auto address = StunMessage::xorAddress(*parsed->value(Type::xorMappedAddress), parsed->transactionID);
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(BM_BindingSuccessParseAddress);

void BM_CopyBindingSuccess(benchmark::State& state) {
  const Bytes wire = bindingSuccess();
  copyLoop(state, wire);
}
BENCHMARK(BM_CopyBindingSuccess);

void BM_AuthenticatedAllocateEncode(benchmark::State& state) {
  const StunMessage allocate = authenticatedAllocate();
  for (auto _ : state) {
    // With a key, encode also computes the integrity HMAC, so this time contains the work that
    // BM_HmacSha1Allocate measures alone.
    const Bytes wire = allocate.encode(key);
    benchmark::DoNotOptimize(wire.data());
  }
}
BENCHMARK(BM_AuthenticatedAllocateEncode);

void BM_HmacSha1Allocate(benchmark::State& state) {
  // Encoded before the loop and without a key, so the loop times nothing but the HMAC.
  const Bytes covered = authenticatedAllocate().encode();
  for (auto _ : state) {
    auto mac = crypto::hmacSha1(key, covered);
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_HmacSha1Allocate);

void BM_VerifyLongTermRequest(benchmark::State& state) {
  for (auto _ : state) {
    bool ok = StunMessage::verifyIntegrity(longTermRequest, longTermKey);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyLongTermRequest);

void BM_HmacSha1LongTermRequest(benchmark::State& state) {
  // 116 - 24 = 92 bytes, the part before the integrity attribute. The span views the global, so no
  // copy is timed.
  const std::span<const std::uint8_t> covered(longTermRequest.data(), longTermRequest.size() - 24);
  for (auto _ : state) {
    auto mac = crypto::hmacSha1(longTermKey, covered);
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_HmacSha1LongTermRequest);

void BM_ChannelDataWrapUnwrap(benchmark::State& state) {
  const Bytes payload(1200, 0x5A);
  for (auto _ : state) {
    const Bytes frame = TurnClient::channelDataFrame(0x4000, payload);
    const auto inner = TurnClient::channelDataPayload(frame);
    Bytes out(inner->second.begin(), inner->second.end());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts the 1200 payload bytes once per round and leaves the channel header out, so the rate
  // compares directly with BM_CopyPayload.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ChannelDataWrapUnwrap);

void BM_CopyPayload(benchmark::State& state) {
  const Bytes payload(1200, 0x5A);
  copyLoop(state, payload);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_CopyPayload);

}  // namespace
