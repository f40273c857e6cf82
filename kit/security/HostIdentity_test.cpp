/*
 * Checks the host key's life on disk, the signed rendezvous proof and the relay ticket. The file
 * tests run HostIdentity::forFile in a scratch directory and then look at the files themselves, so
 * they see what was stored and not just what was returned. The ticket tests issue through
 * makeTicket, then alter bytes, fields or the time and ask isValid; the time is passed in as a
 * number, so no test waits for a clock.
 */
#include "kit/security/HostIdentity.hpp"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/crypto/Crypto.hpp"
#include "platform/crypto/Ed25519.hpp"
#include "testing/ScratchDir.hpp"

namespace qx {
namespace {

namespace fs = std::filesystem;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
template <typename A>
Bytes bytes(const A& a) { return Bytes(a.begin(), a.end()); }

class HostIdentityFileTest : public ::testing::Test {
 protected:
  static Bytes contents(const fs::path& p) { return testing::readAll(p); }
  // Must stay above dir, which is bound to its path during construction.
  testing::ScratchDir scratch{"qx-identity"};
  const fs::path& dir = scratch.path();
};

TEST_F(HostIdentityFileTest, AMissingFileIsCreatedAndReadBack) {
  const fs::path path = dir / "QX Host" / "host.key";
  auto first = HostIdentity::forFile(path);
  ASSERT_TRUE(first.has_value());
  // Masking with 0777 drops the file type bits. Only the owner may read the key or enter the
  // directory made for it.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const Bytes stored = contents(path);
  ASSERT_EQ(stored.size(), 32u);  // the raw seed, nothing else
  // The file exists now, so this call takes the load path; a key made anew would change the ID and
  // the stored bytes.
  auto second = HostIdentity::forFile(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->hostID() == first->hostID());
  EXPECT_TRUE(second->publicKey() == first->publicKey());
  EXPECT_TRUE(contents(path) == stored);
  const auto digest = crypto::sha256(first->publicKey());
  EXPECT_TRUE(bytes(first->hostID()) == Bytes(digest.begin(), digest.begin() + 16));
}

TEST_F(HostIdentityFileTest, WhatCannotBeReadIsNeverReplaced) {
  // Wrong lengths fail and stay as they are.
  for (std::size_t n : {0u, 31u, 33u, 64u}) {
    SCOPED_TRACE(n);
    const fs::path path = dir / ("short" + std::to_string(n));
    { std::ofstream(path, std::ios::binary) << std::string(n, 'k'); }
    // Length 0 is the telling case: an empty file is a stored item of the wrong length, not a
    // missing one. Taken as missing, it would be overwritten with a new key.
    auto r = HostIdentity::forFile(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<HostIdentity::InvalidKey>(r.error()));
    EXPECT_TRUE(contents(path) == Bytes(n, 'k'));
  }
  // A directory, a FIFO, or a path through a regular file: the read fails, nothing is created.
  fs::create_directory(dir / "folder.key");
  ASSERT_EQ(::mkfifo((dir / "fifo.key").c_str(), 0600), 0);
  { std::ofstream(dir / "plain", std::ios::binary) << "x"; }
  // None of these may count as nothing stored, though no key can be read from them. An ordinary
  // blocking open of a FIFO without a writer would wait, so the second path also shows that the
  // call returns.
  for (const fs::path& path : {dir / "folder.key", dir / "fifo.key", dir / "plain" / "host.key"}) {
    SCOPED_TRACE(path.string());
    auto r = HostIdentity::forFile(path);
    ASSERT_FALSE(r.has_value());
    ASSERT_TRUE(std::holds_alternative<FileError>(r.error()));
    EXPECT_EQ(std::get<FileError>(r.error()).kind, FileError::Kind::readFailed);
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder.key"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.key"));
  EXPECT_EQ(contents(dir / "plain"), text("x"));
  // A new key that cannot be written is not used.
  auto unwritable = HostIdentity::forFile(dir / std::string(250, 'n'));
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_TRUE(std::holds_alternative<FileError>(unwritable.error()));
}

TEST(HostIdentity, RendezvousProofSignsLabelHostIdAndChallenge) {
  const auto identity = HostIdentity::generate();
  Bytes prefix = text("QX rendezvous v1");
  ASSERT_EQ(prefix.size(), 16u);
  prefix.insert(prefix.end(), identity.hostID().begin(), identity.hostID().end());

  // With no challenge the signed message is just the 32-byte prefix. The two refusals below show
  // that neither the label nor the ID can be left out of it.
  auto empty = identity.signRendezvous({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(crypto::ed25519::verify(identity.publicKey(), prefix, *empty));
  EXPECT_FALSE(crypto::ed25519::verify(identity.publicKey(), Bytes{}, *empty));
  EXPECT_FALSE(crypto::ed25519::verify(identity.publicKey(), bytes(identity.hostID()), *empty));

  const Bytes challenge = {0, 1, 2, 3, 0xff};
  auto proof = identity.signRendezvous(challenge);
  ASSERT_TRUE(proof.has_value());
  Bytes message = prefix;
  message.insert(message.end(), challenge.begin(), challenge.end());
  EXPECT_TRUE(crypto::ed25519::verify(identity.publicKey(), message, *proof));
  EXPECT_FALSE(crypto::ed25519::verify(identity.publicKey(), challenge, *proof));
}

TEST(RelayTicket, IssuedTicketLayoutAndValidity) {
  const auto identity = HostIdentity::generate();
  auto ticket = identity.makeTicket(258, 100.9, 600);
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ(ticket->expires, 700u);
  const Bytes wire = ticket->bytes();
  ASSERT_EQ(wire.size(), 120u);
  // Integers are big-endian: 258 is 0x0102 and 700 is 0x02bc. The ID fills bytes 0 to 15, the
  // session 16 to 19, the expiry 20 to 23, the key 24 to 55 and the signature the last 64.
  EXPECT_EQ(Bytes(wire.begin() + 16, wire.begin() + 20), (Bytes{0, 0, 1, 2}));
  EXPECT_EQ(Bytes(wire.begin() + 20, wire.begin() + 24), (Bytes{0, 0, 0x02, 0xbc}));
  EXPECT_TRUE(Bytes(wire.begin(), wire.begin() + 16) == bytes(identity.hostID()));
  EXPECT_TRUE(Bytes(wire.begin() + 24, wire.begin() + 56) == bytes(identity.publicKey()));
  Bytes signedBytes = text("QX relay ticket v1");
  signedBytes.insert(signedBytes.end(), wire.begin(), wire.begin() + 56);
  EXPECT_TRUE(ticket->signedBytes() == signedBytes);
  EXPECT_TRUE(RelayTicket::fromBytes(wire) == ticket);
  EXPECT_EQ(identity.makeTicket(1, 0)->bytes()[19], 1);  // session id 1: 00 00 00 01

  struct Check { double now; bool valid; };
  // The ticket expires at 700. It holds while now is below that and the time left is at most 660:
  // 700 - 40 = 660 passes, 700 - 39.9 = 660.1 does not.
  const Check checks[] = {
      {100.9, true}, {699.9, true}, {700, false}, {800, false},
      {40, true},      // expires exactly 660 s later
      {39.9, false},   // more than 660 s in the future
      {std::nan(""), false},
  };
  for (const auto& c : checks) EXPECT_EQ(ticket->isValid(c.now), c.valid) << c.now;

  const double now = 1.7e9;
  EXPECT_TRUE(identity.makeTicket(5, now, 660)->isValid(now));
  EXPECT_FALSE(identity.makeTicket(5, now, 661)->isValid(now));
  EXPECT_TRUE(identity.makeTicket(5, now)->isValid(now + 599));
  EXPECT_FALSE(identity.makeTicket(5, now)->isValid(now + 600));
}

TEST(RelayTicket, EveryDefectInvalidates) {
  const auto identity = HostIdentity::generate();
  const auto other = HostIdentity::generate();
  const double now = 1.7e9;
  const RelayTicket ticket = *identity.makeTicket(77, now);
  const Bytes wire = ticket.bytes();
  // A changed byte leaves the length at 120, so parsing still succeeds and isValid must refuse. At
  // index 23, the last expiry byte, the flip moves the end from now + 600 to now + 601, still
  // within the time limits, so only the signature gives it away.
  for (std::size_t i = 0; i < wire.size(); ++i) {
    Bytes changed = wire;
    changed[i] ^= 0x01;
    EXPECT_FALSE(RelayTicket::fromBytes(changed)->isValid(now)) << "byte " << i;
  }
  // Another host's hostID on this ticket.
  RelayTicket foreignID = ticket;
  // The key in the ticket does not hash to this ID, and the signature covers the old one.
  foreignID.hostID = other.hostID();
  EXPECT_FALSE(foreignID.isValid(now));
  // Another host's key, signed by that host, claiming this host's id.
  RelayTicket borrowed = *other.makeTicket(77, now);
  borrowed.hostID = identity.hostID();
  borrowed.signature = *crypto::ed25519::PrivateKey::generate().sign(borrowed.signedBytes());
  EXPECT_FALSE(borrowed.isValid(now));
  EXPECT_TRUE(other.makeTicket(77, now)->isValid(now));
  // Only 120 bytes parse.
  EXPECT_FALSE(RelayTicket::fromBytes(Bytes(wire.begin(), wire.end() - 1)).has_value());
  Bytes longer = wire;
  longer.push_back(0);
  EXPECT_FALSE(RelayTicket::fromBytes(longer).has_value());
  EXPECT_FALSE(RelayTicket{}.isValid(0));
}

TEST(RelayTicket, ExpiryOutOfRangeFails) {
  const auto identity = HostIdentity::generate();
  struct Case { double now, lifetime; bool ok; std::uint32_t expires; };
  // The sum is judged before it is truncated: -0.5 is refused although it would truncate to zero,
  // while 4294967295.5 passes and becomes 4294967295, the largest uint32_t. A negative now is
  // accepted as long as the sum is not negative: -100 + 600 = 500.
  const Case cases[] = {
      {std::nan(""), 600, false, 0},
      {-700, 600, false, 0},
      {-100, 600, true, 500},
      {4294967296.0 - 600, 600, false, 0},
      {4294967295.5 - 600, 600, true, 4294967295u},
      {0, -0.5, false, 0},
      {0, std::numeric_limits<double>::infinity(), false, 0},
      {1e300, 600, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    auto t = identity.makeTicket(1, c.now, c.lifetime);
    ASSERT_EQ(t.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(t->expires, c.expires);
    } else {
      EXPECT_EQ(t.error().kind, HostIdentity::TicketError::Kind::expiryOutOfRange);
    }
  }
}

}  // namespace
}  // namespace qx
