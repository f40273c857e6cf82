#pragma once
// The host's long-lived Ed25519 signing key. Its public key names the host outside the home
// network (hostID = the first 16 bytes of SHA-256 of it); it signs rendezvous challenges and
// relay tickets. Stored as exactly the 32-byte seed.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "kit/protocol/Bytes.hpp"
#include "kit/security/Blob.hpp"
#include "kit/security/Keychain.hpp"
#include "kit/security/RelayTicket.hpp"
#include "platform/crypto/Ed25519.hpp"

namespace qx {

class HostIdentity {
 public:
  static constexpr std::string_view rendezvousLabel = "QX rendezvous v1";
  static constexpr std::size_t seedLength = 32;

  // Stored bytes that are not a 32-byte seed.
  struct InvalidKey {
    friend bool operator==(const InvalidKey&, const InvalidKey&) = default;
  };
  using LoadError = std::variant<Keychain::KeychainError, FileError, InvalidKey>;
  struct TicketError {
    enum class Kind : std::uint8_t { signingFailed, expiryOutOfRange };
    Kind kind = Kind::signingFailed;
    friend bool operator==(const TicketError&, const TicketError&) = default;
  };

  explicit HostIdentity(crypto::ed25519::PrivateKey key);
  static HostIdentity generate();
  // Absent unless seed is exactly 32 bytes.
  static std::optional<HostIdentity> fromSeed(ByteView seed);

  // Load, or create only when nothing is stored: a stored item of any other length fails and is
  // left alone; a read failure fails and nothing is written; a new key is used only once it was
  // written.
  static std::expected<HostIdentity, LoadError> forAccount(const std::string& account);
  static std::expected<HostIdentity, LoadError> forFile(const std::filesystem::path& path);

  const std::array<std::uint8_t, 32>& publicKey() const { return key_.publicKey(); }
  const std::array<std::uint8_t, 16>& hostID() const { return hostID_; }

  // The signature over rendezvousLabel || hostID || challenge (any length, even none).
  std::expected<std::array<std::uint8_t, 64>, TicketError> signRendezvous(ByteView challenge) const;

  // now: wall-clock Unix seconds. expires = trunc(now + lifetime), which must lie in [0, 2^32).
  std::expected<RelayTicket, TicketError> makeTicket(std::uint32_t sessionID, double now,
                                                    double lifetime = RelayTicket::lifetime) const;

 private:
  // Reads the stored seed; only when nothing is stored, makes a key and keeps it through write.
  template <typename Read, typename Write>
  static std::expected<HostIdentity, LoadError> loadOrCreate(Read read, Write write);

  crypto::ed25519::PrivateKey key_;
  std::array<std::uint8_t, 16> hostID_{};
};

}  // namespace qx
