#pragma once
// ECDSA over P-256 with SHA-256, signatures in their DER form (a sequence of r and s).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::crypto::p256 {

// A verifying key read from a PEM SubjectPublicKeyInfo block.
class PublicKey {
 public:
  // Absent for text that is not one PEM public key, or a key that is not EC on P-256.
  static std::optional<PublicKey> fromPem(std::string_view pem);

  // False for a signature that is not strict DER or does not verify over the message.
  bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> derSignature) const;

  struct Handle;

 private:
  explicit PublicKey(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<Handle> handle_;
};

// A key pair made at run time, for tests and tools that sign documents; nothing stores it.
class SigningKey {
 public:
  enum class Curve : std::uint8_t { p256, p384 };
  static SigningKey generate(Curve curve = Curve::p256);

  std::string publicKeyPem() const;
  // DER signature over SHA-256 (P-256) or SHA-384 (P-384) of the message.
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;

  struct Handle;

 private:
  SigningKey(std::shared_ptr<Handle> handle, Curve curve) : handle_(std::move(handle)), curve_(curve) {}
  std::shared_ptr<Handle> handle_;
  Curve curve_;
};

}  // namespace qx::crypto::p256
