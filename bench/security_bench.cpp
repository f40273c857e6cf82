// Sealing and opening full-size video packets, the replay window per packet, and whole
// handshakes, each beside the bare cryptographic work it cannot avoid.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "kit/protocol/Wire.hpp"
#include "kit/security/Handshake.hpp"
#include "kit/security/ReplayWindow.hpp"
#include "kit/security/SecureChannel.hpp"
#include "platform/crypto/Aead.hpp"
#include "platform/crypto/X25519.hpp"

namespace {

using qx::Bytes;

// A video packet with a full 1100-byte fragment: a 1117-byte body, 1147 bytes sealed.
qx::Packet videoPacket() {
  qx::VideoFragment f{42, 3, 9, false, 123456789, Bytes(1100, 0x5a)};
  return qx::Packet(std::in_place_index<7>, f);
}

struct Channels {
  qx::SecureChannel host;
  qx::SecureChannel controller;
};

Channels channels() {
  qx::SecureChannel::Key a{}, b{};
  a.fill(1);
  b.fill(2);
  return {qx::SecureChannel(a, b, 1, 7), qx::SecureChannel(b, a, 0, 7)};
}

// seal on one end, open on the other, wire body encoding and decoding included.
void BM_SealOpenVideo(benchmark::State& state) {
  auto [host, controller] = channels();
  const qx::Packet packet = videoPacket();
  Bytes body;
  qx::Wire::encodeBody(packet, body);
  for (auto _ : state) {
    auto sealed = host.seal(packet);
    auto opened = controller.open(*sealed);
    if (!opened) std::abort();
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SealOpenVideo);

// The reference: ChaCha20-Poly1305 encrypt then decrypt of the same body with the 14-byte header
// as AD, one library context per key set up once and only the nonce set per packet.
void BM_AeadVideo(benchmark::State& state) {
  qx::crypto::Aead::Key key{};
  key.fill(1);
  qx::crypto::Aead sender(key), receiver(key);
  Bytes body;
  qx::Wire::encodeBody(videoPacket(), body);
  Bytes header(14, 0x01);
  Bytes sealed(body.size() + qx::crypto::Aead::tagLength);
  Bytes plain(body.size());
  std::uint64_t counter = 0;
  for (auto _ : state) {
    ++counter;
    qx::crypto::Aead::Nonce nonce{};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    if (!sender.seal(nonce, header, body, sealed) || !receiver.open(nonce, header, sealed, plain)) std::abort();
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_AeadVideo);

// The window's share of open: the pre-check and accept, per packet.
template <typename Next>
void replayWindow(benchmark::State& state, Next next) {
  qx::ReplayWindow window;
  std::uint64_t i = 0;
  for (auto _ : state) {
    const std::uint64_t c = next(i++);
    bool ok = window.check(c) && window.accept(c);
    benchmark::DoNotOptimize(ok);
  }
}

void BM_ReplayWindowInOrder(benchmark::State& state) {
  replayWindow(state, [](std::uint64_t i) { return i + 1; });
}
BENCHMARK(BM_ReplayWindowInOrder);

// Blocks of 64 counters arriving last first: every counter new, up to 63 behind.
void BM_ReplayWindowReordered(benchmark::State& state) {
  replayWindow(state, [](std::uint64_t i) { return (i / 64) * 64 + (63 - i % 64) + 1; });
}
BENCHMARK(BM_ReplayWindowReordered);

void BM_ReplayWindowJump1000(benchmark::State& state) {
  replayWindow(state, [](std::uint64_t i) { return (i + 1) * 1000; });
}
BENCHMARK(BM_ReplayWindowJump1000);

void BM_ReplayWindowJump1500(benchmark::State& state) {
  replayWindow(state, [](std::uint64_t i) { return (i + 1) * 1500; });
}
BENCHMARK(BM_ReplayWindowJump1500);

// Both ends' make, the four message calls and both splits.
void BM_Handshake(benchmark::State& state) {
  const Bytes psk(32, 0x42);
  const Bytes prologue = qx::Handshake::sessionPrologue(Bytes(16, 7));
  for (auto _ : state) {
    auto i = qx::Handshake::make(qx::Handshake::Role::initiator, psk, prologue);
    auto r = qx::Handshake::make(qx::Handshake::Role::responder, psk, prologue);
    auto m1 = i->writeMessage({});
    if (!r->readMessage(*m1)) std::abort();
    auto m2 = r->writeMessage(Bytes{1, 0, 0, 0, 0});
    if (!i->readMessage(*m2)) std::abort();
    auto a = i->split(1);
    auto b = r->split(1);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Handshake);

// The reference: the bare X25519 work of one handshake, two key generations with public-key
// export and two agreements.
void BM_X25519Work(benchmark::State& state) {
  for (auto _ : state) {
    auto a = qx::crypto::x25519::PrivateKey::generate();
    auto b = qx::crypto::x25519::PrivateKey::generate();
    auto ab = a.agree(b.publicKey());
    auto ba = b.agree(a.publicKey());
    benchmark::DoNotOptimize(ab);
    benchmark::DoNotOptimize(ba);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_X25519Work);

}  // namespace
