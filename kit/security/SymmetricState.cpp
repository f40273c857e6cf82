#include "kit/security/SymmetricState.hpp"

#include <algorithm>

#include "platform/crypto/Aead.hpp"
#include "platform/crypto/Crypto.hpp"

namespace qx {
namespace {

crypto::Aead::Nonce handshakeNonce(std::uint64_t n) {
  crypto::Aead::Nonce nonce{};  // four zero bytes, then n little-endian
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}

}  // namespace

SymmetricState::SymmetricState(std::string_view protocolName) {
  if (protocolName.size() <= h_.size()) {
    std::copy(protocolName.begin(), protocolName.end(), h_.begin());
  } else {
    h_ = crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(protocolName.data()), protocolName.size()));
  }
  ck_ = h_;
}

SymmetricState::~SymmetricState() {
  crypto::cleanse(ck_);
  crypto::cleanse(h_);
  crypto::cleanse(k_);
}

void SymmetricState::mixHash(ByteView data) { h_ = crypto::sha256({ByteView(h_), data}); }

void SymmetricState::mixKey(ByteView input) {
  auto out = crypto::noiseHkdf(ck_, input, 2);
  ck_ = out[0];
  k_ = out[1];
  hasKey_ = true;
  n_ = 0;
  for (auto& o : out) crypto::cleanse(o);
}

void SymmetricState::mixKeyAndHash(ByteView input) {
  auto out = crypto::noiseHkdf(ck_, input, 3);
  ck_ = out[0];
  mixHash(out[1]);
  k_ = out[2];
  hasKey_ = true;
  n_ = 0;
  for (auto& o : out) crypto::cleanse(o);
}

Bytes SymmetricState::encryptAndHash(ByteView plaintext) {
  if (!hasKey_) {
    mixHash(plaintext);
    return Bytes(plaintext.begin(), plaintext.end());
  }
  Bytes out = crypto::Aead::seal(k_, handshakeNonce(n_), h_, plaintext);
  ++n_;
  mixHash(out);
  return out;
}

std::expected<Bytes, QXError> SymmetricState::decryptAndHash(ByteView data) {
  if (!hasKey_) {
    mixHash(data);
    return Bytes(data.begin(), data.end());
  }
  auto opened = crypto::Aead::open(k_, handshakeNonce(n_), h_, data);
  if (!opened) return std::unexpected(QXError::authenticationFailed());
  ++n_;
  mixHash(data);  // over the bytes as received
  return std::move(*opened);
}

std::pair<SymmetricState::Key, SymmetricState::Key> SymmetricState::split() const {
  auto out = crypto::noiseHkdf(ck_, ByteView(), 2);
  std::pair<Key, Key> keys{out[0], out[1]};
  for (auto& o : out) crypto::cleanse(o);
  return keys;
}

}  // namespace qx
