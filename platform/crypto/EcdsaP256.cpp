/*
 * Checks ECDSA signatures under P-256 keys read from PEM, and makes in-memory key pairs that sign.
 * The two halves meet through plain data: publicKeyPem output feeds fromPem, and sign output feeds
 * verify. Bad input on the reading side gives nullopt or false, while a library failure in key
 * generation, export or signing aborts the process.
 */
#include "platform/crypto/EcdsaP256.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace qx::crypto::p256 {

// Copies of a PublicKey share one Handle, so the key is freed once, with the last copy. The key
// stays null after a failed parse, which EVP_PKEY_free accepts.
struct PublicKey::Handle {
  EVP_PKEY* key = nullptr;
  ~Handle() { EVP_PKEY_free(key); }
};

struct SigningKey::Handle {
  EVP_PKEY* key = nullptr;
  ~Handle() { EVP_PKEY_free(key); }
};

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "qx crypto: ECDSA %s failed\n", what);
  std::abort();
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

const unsigned char* ptr(std::span<const std::uint8_t> v) {
  static const unsigned char empty = 0;
  return v.empty() ? &empty : v.data();
}

bool isP256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
    return false;
  }
  // The library may report this one curve under either its X9.62 or its NIST name.
  return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

// Only the canonical DER encoding counts: re-encoding the parsed value must give the same bytes,
// so a signature has one spelling.
bool strictDer(std::span<const std::uint8_t> der) {
  const unsigned char* p = ptr(der);
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  // d2i moves p past what it parsed, so bytes left after the sequence show up as p short of the
  // end.
  if (!sig || p != ptr(der) + der.size()) return false;
  unsigned char* out = nullptr;
  const int length = i2d_ECDSA_SIG(sig.get(), &out);
  // A failed encoding gives a length that cannot equal the non-empty input's, so memcmp never sees
  // a null out.
  const bool same = length == static_cast<int>(der.size()) && std::memcmp(out, der.data(), der.size()) == 0;
  OPENSSL_free(out);
  return same;
}

}  // namespace

std::optional<PublicKey> PublicKey::fromPem(std::string_view pem) {
  // The size cap also keeps the cast to int exact. The BIO reads pem in place, without copying it.
  if (pem.empty() || pem.size() > 4096) return std::nullopt;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  auto handle = std::make_shared<Handle>();
  handle->key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (handle->key == nullptr || !isP256(handle->key)) return std::nullopt;
  return PublicKey(std::move(handle));
}

bool PublicKey::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> derSignature) const {
  // Two 33-byte integers with their headers make at most 2 + 2 * (2 + 33) = 72 bytes, so 80
  // refuses no valid signature and bounds the parsing.
  if (derSignature.empty() || derSignature.size() > 80 || !strictDer(derSignature)) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, handle_->key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), ptr(derSignature), derSignature.size(), ptr(message), message.size()) == 1;
}

SigningKey SigningKey::generate(Curve curve) {
  auto handle = std::make_shared<Handle>();
  handle->key = EVP_EC_gen(curve == Curve::p256 ? "P-256" : "P-384");
  if (handle->key == nullptr) fatal("key generation");
  return SigningKey(std::move(handle), curve);
}

std::string SigningKey::publicKeyPem() const {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), handle_->key) != 1) fatal("public key export");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO and have no terminator, so they are copied by length before the
  // BIO is freed.
  return std::string(data, static_cast<std::size_t>(length));
}

std::vector<std::uint8_t> SigningKey::sign(std::span<const std::uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = curve_ == Curve::p256 ? EVP_sha256() : EVP_sha384();
  std::size_t length = 0;
  // With no output buffer the call reports only the maximum signature size, 72 for P-256.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, handle_->key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, ptr(message), message.size()) != 1) {
    fatal("signing");
  }
  std::vector<std::uint8_t> out(length);
  if (EVP_DigestSign(ctx.get(), out.data(), &length, ptr(message), message.size()) != 1) fatal("signing");
  // The real signature is often shorter, say 70 bytes; without the trim its zero tail would fail
  // strictDer.
  out.resize(length);
  return out;
}

}  // namespace qx::crypto::p256
