/*
 * Runs a two-message handshake keyed by a pre-shared key and ephemeral X25519 keys, then derives
 * the keys of a SecureChannel. The initiator writes then reads, the responder reads then writes,
 * and step_ counts the messages done, so a call out of turn is refused. Both sides must mix the
 * same values in the same order, so a change to writeMessage needs its mirror in readMessage.
 */
#include "kit/security/Handshake.hpp"

#include <algorithm>

#include "kit/protocol/State.hpp"
#include "kit/security/SecureChannel.hpp"
#include "platform/crypto/Crypto.hpp"


namespace qx {
namespace {

// Needs at least key.size() bytes, since copy_n does not check the source's length.
crypto::x25519::PublicKey keyFrom(ByteView bytes) {
  crypto::x25519::PublicKey key{};
  std::copy_n(bytes.begin(), key.size(), key.begin());
  return key;
}

// Lays out name, version, mode byte, then the identifier. The mode keeps session and pairing
// prologues distinct even when their identifiers are equal.
Bytes prologue(std::uint8_t mode, ByteView rest) {
  Bytes out(QX::name.begin(), QX::name.end());
  out.push_back(QX::version);
  out.push_back(mode);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

}  // namespace

std::expected<Handshake, QXError> Handshake::make(Role role, ByteView psk, ByteView prologue,
                                                  EphemeralSource ephemeral) {
  // Checked before the copy below, which has no bounds check of its own.
  if (psk.size() != 32) return std::unexpected(QXError::invalidKey());
  Key key{};
  std::copy(psk.begin(), psk.end(), key.begin());
  Handshake handshake(role, key, prologue, std::move(ephemeral));
  // The constructor has already copied the key into psk_, so this local copy can be wiped; the
  // destructor wipes the member.
  crypto::cleanse(key);
  return handshake;
}

Handshake::Handshake(Role role, const Key& psk, ByteView prologue, EphemeralSource ephemeral)
    : role_(role), state_(protocolName), psk_(psk), ephemeral_(std::move(ephemeral)) {
  // Both sides must pass identical prologue bytes, or their hashes differ from the start.
  state_.mixHash(prologue);
}

Handshake::~Handshake() { crypto::cleanse(psk_); }

std::expected<Bytes, QXError> Handshake::writeMessage(ByteView payload) {
  const bool initiatorFirst = role_ == Role::initiator && step_ == 0;
  const bool responderSecond = role_ == Role::responder && step_ == 1;
  if (!initiatorFirst && !responderSecond) return std::unexpected(QXError::handshakeOrder());
  if (responderSecond && !re_) return std::unexpected(QXError::handshakeOrder());

  // Work on copies; commit only when every step succeeded.
  SymmetricState state = state_;
  std::optional<crypto::x25519::PrivateKey> e = e_;
  // An injected source takes precedence over random generation.
  if (!e) e = ephemeral_ ? ephemeral_() : crypto::x25519::PrivateKey::generate();
  const auto& E = e->publicKey();

  if (initiatorFirst) {
    state.mixKeyAndHash(psk_);
    state.mixHash(E);
    state.mixKey(E);
  } else {
    state.mixHash(E);
    state.mixKey(E);
    // Combines our private key with the peer's public one; the initiator reaches the same secret
    // in readMessage from the opposite halves.
    auto dh = e->agree(*re_);
    if (!dh) return std::unexpected(QXError::authenticationFailed());
    state.mixKey(*dh);
    crypto::cleanse(*dh);
  }
  Bytes message(E.begin(), E.end());
  Bytes sealed = state.encryptAndHash(payload);
  message.insert(message.end(), sealed.begin(), sealed.end());

  // Nothing before this point touches the members, so a failed write leaves the step and state as
  // they were.
  state_ = std::move(state);
  e_ = std::move(e);
  step_ += 1;
  return message;
}

std::expected<Bytes, QXError> Handshake::readMessage(ByteView message) {
  // The length check comes first, whatever the step.
  if (message.size() < minMessageLength) return std::unexpected(QXError::malformed());
  const bool responderFirst = role_ == Role::responder && step_ == 0;
  const bool initiatorSecond = role_ == Role::initiator && step_ == 1;
  if (!responderFirst && !initiatorSecond) return std::unexpected(QXError::handshakeOrder());
  if (initiatorSecond && !e_) return std::unexpected(QXError::handshakeOrder());

  const crypto::x25519::PublicKey RE = keyFrom(message.first(32));
  const ByteView rest = message.subspan(32);
  SymmetricState state = state_;
  if (responderFirst) {
    state.mixKeyAndHash(psk_);
    state.mixHash(RE);
    state.mixKey(RE);
  } else {
    state.mixHash(RE);
    state.mixKey(RE);
    // Refused for a small-order key (an all-zero result).
    auto dh = e_->agree(RE);
    if (!dh) return std::unexpected(QXError::authenticationFailed());
    state.mixKey(*dh);
    crypto::cleanse(*dh);
  }
  // A payload that fails to decrypt returns before the commit, so the same step can still accept
  // another message.
  auto payload = state.decryptAndHash(rest);
  if (!payload) return std::unexpected(payload.error());

  state_ = std::move(state);
  re_ = RE;
  step_ += 1;
  return payload;
}

std::expected<std::pair<Handshake::Key, Handshake::Key>, QXError> Handshake::splitKeys() const {
  // Two steps means one write and one read on either side.
  if (step_ != 2) return std::unexpected(QXError::handshakeOrder());
  return state_.split();
}


std::expected<SecureChannel, QXError> Handshake::split(std::uint32_t sessionID) const {
  auto keys = splitKeys();
  if (!keys) return std::unexpected(keys.error());
  const bool initiator = role_ == Role::initiator;
  // The key order is swapped by role: the initiator passes first, second and 0, the responder
  // second, first and 1, so each side's first key is the other's second.
  SecureChannel channel(initiator ? keys->first : keys->second, initiator ? keys->second : keys->first,
                        initiator ? 0u : 1u, sessionID);
  crypto::cleanse(keys->first);
  crypto::cleanse(keys->second);
  return channel;
}

Bytes Handshake::sessionPrologue(ByteView deviceID) { return prologue(0x00, deviceID); }

Bytes Handshake::pairingPrologue(std::string_view macID) {
  return prologue(0x01, ByteView(reinterpret_cast<const std::uint8_t*>(macID.data()), macID.size()));
}

}  // namespace qx
