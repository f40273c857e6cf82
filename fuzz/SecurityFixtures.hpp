#pragma once
// Fixed keys and the genuine handshake messages the security fuzz targets and their seed
// generator share, so that seeds made from them reach deep into the targets.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "kit/protocol/Bytes.hpp"
#include "kit/protocol/Wire.hpp"
#include "kit/security/Handshake.hpp"
#include "kit/security/SecureChannel.hpp"
#include "platform/crypto/Aead.hpp"
#include "platform/crypto/X25519.hpp"

namespace qx::fuzzing {

inline const Bytes& psk() {
  static const Bytes key(32, 0x42);
  return key;
}

inline const Bytes& prologue() {
  static const Bytes p = Handshake::sessionPrologue(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  return p;
}

inline crypto::x25519::PrivateKey ephemeral(std::uint8_t seed) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(seed);
  auto key = crypto::x25519::PrivateKey::fromRaw(raw);
  if (!key) std::abort();
  return *key;
}

inline Handshake initiator() {
  auto h = Handshake::make(Handshake::Role::initiator, psk(), prologue(), [] { return ephemeral(0x11); });
  if (!h) std::abort();
  return std::move(*h);
}

inline Handshake responder() {
  auto h = Handshake::make(Handshake::Role::responder, psk(), prologue(), [] { return ephemeral(0x22); });
  if (!h) std::abort();
  return std::move(*h);
}

inline const Bytes& genuineMessage1() {
  static const Bytes m = [] {
    auto i = initiator();
    return *i.writeMessage(Bytes{'h', 'i'});
  }();
  return m;
}

inline const Bytes& genuineMessage2() {
  static const Bytes m = [] {
    auto r = responder();
    if (!r.readMessage(genuineMessage1())) std::abort();
    return *r.writeMessage(Bytes{7, 0, 0, 0, 3, 'M', 'a', 'c'});
  }();
  return m;
}

inline constexpr std::uint32_t sessionID = 0x01020304;
inline const SecureChannel::Key sendKey = [] {
  SecureChannel::Key k{};
  k.fill(0x5a);
  return k;
}();
inline const SecureChannel::Key receiveKey = [] {
  SecureChannel::Key k{};
  k.fill(0xa5);
  return k;
}();

// The host's end: sends with sendKey in direction 1, receives with receiveKey.
inline SecureChannel hostChannel() { return SecureChannel(sendKey, receiveKey, 1, sessionID); }

// A datagram the host's channel will authenticate: header, then the body sealed as the peer would.
inline Bytes sealForHost(std::uint8_t type, std::uint64_t counter, ByteView body) {
  Bytes out{1, type};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(sessionID >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(counter >> (8 * i)));
  crypto::Aead::Nonce nonce{};  // the peer's direction is 0
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  const Bytes sealed = crypto::Aead::seal(receiveKey, nonce, ByteView(out), body);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

}  // namespace qx::fuzzing
