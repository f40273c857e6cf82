/*
 * Gives the host a signing key that survives restarts, and signs with it. Both forAccount and
 * forFile go through loadOrCreate, which gets the storage as a pair of callables, so the rules on
 * when a new key is made stand in one place. The constructor derives hostID_ from the key, and
 * signRendezvous and makeTicket put that ID into what they sign.
 */
#include "kit/security/HostIdentity.hpp"

#include <algorithm>
#include <cmath>

#include "platform/crypto/Crypto.hpp"

namespace qx {
namespace {


}  // namespace

HostIdentity::HostIdentity(crypto::ed25519::PrivateKey key) : key_(std::move(key)) {
  // Reads key_, not the parameter, which has been moved from by now.
  const auto digest = crypto::sha256(key_.publicKey());
  std::copy_n(digest.begin(), hostID_.size(), hostID_.begin());
}

HostIdentity HostIdentity::generate() { return HostIdentity(crypto::ed25519::PrivateKey::generate()); }

std::optional<HostIdentity> HostIdentity::fromSeed(ByteView seed) {
  if (seed.size() != seedLength) return std::nullopt;
  crypto::ed25519::Seed raw{};
  std::copy(seed.begin(), seed.end(), raw.begin());
  auto key = crypto::ed25519::PrivateKey::fromSeed(raw);
  // Wiped before the check, so that the copy goes on failure too.
  crypto::cleanse(raw);
  if (!key) return std::nullopt;
  return HostIdentity(std::move(*key));
}

template <typename Read, typename Write>
std::expected<HostIdentity, HostIdentity::LoadError> HostIdentity::loadOrCreate(Read read, Write write) {
  // Three outcomes: an error, success with no bytes, or success with bytes. A stored item of 31
  // bytes is the third, so it ends as InvalidKey and write is not called.
  auto stored = read();
  // Only "nothing there" makes a new key; any other read failure leaves the stored key alone.
  if (!stored) return std::unexpected(LoadError(stored.error()));
  if (stored->has_value()) {
    auto identity = fromSeed(**stored);
    crypto::cleanse(**stored);
    if (!identity) return std::unexpected(LoadError(InvalidKey{}));
    return std::move(*identity);
  }
  HostIdentity fresh = generate();
  auto seed = fresh.key_.seed();
  auto written = write(ByteView(seed));
  // Only after write has returned, since its view points into seed.
  crypto::cleanse(seed);
  // A key that could not be kept is not used: the next start would make another.
  if (!written) return std::unexpected(LoadError(written.error()));
  return fresh;
}

std::expected<HostIdentity, HostIdentity::LoadError> HostIdentity::forAccount(const std::string& account) {
  return loadOrCreate([&] { return Keychain::read(account); },
                      [&](ByteView seed) { return Keychain::write(seed, account); });
}

std::expected<HostIdentity, HostIdentity::LoadError> HostIdentity::forFile(const std::filesystem::path& path) {
  return loadOrCreate([&] { return readFile(path); }, [&](ByteView seed) { return writeAtomically(seed, path); });
}

std::expected<std::array<std::uint8_t, 64>, HostIdentity::TicketError> HostIdentity::signRendezvous(
    ByteView challenge) const {
  Bytes message(rendezvousLabel.begin(), rendezvousLabel.end());
  message.insert(message.end(), hostID_.begin(), hostID_.end());
  message.insert(message.end(), challenge.begin(), challenge.end());
  auto signature = key_.sign(message);
  if (!signature) return std::unexpected(TicketError{TicketError::Kind::signingFailed});
  return *signature;
}

std::expected<RelayTicket, HostIdentity::TicketError> HostIdentity::makeTicket(std::uint32_t sessionID, double now,
                                                                              double lifetime) const {
  const double end = now + lifetime;
  // Written as negations so that NaN, which fails both comparisons, is refused. The check must
  // precede the cast, which is undefined for a value that uint32_t cannot hold. With now 100.9 and
  // lifetime 600, end is 700.9 and expires becomes 700.
  if (!(end >= 0.0) || !(end < 4294967296.0)) {
    return std::unexpected(TicketError{TicketError::Kind::expiryOutOfRange});
  }
  RelayTicket ticket;
  ticket.hostID = hostID_;
  ticket.sessionID = sessionID;
  ticket.expires = static_cast<std::uint32_t>(std::trunc(end));
  ticket.publicKey = key_.publicKey();
  // The signature covers the ID, session, expiry and key, so these must be set first.
  auto signature = key_.sign(ticket.signedBytes());
  if (!signature) return std::unexpected(TicketError{TicketError::Kind::signingFailed});
  ticket.signature = *signature;
  return ticket;
}

}  // namespace qx
