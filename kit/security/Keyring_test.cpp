// The keyring side of the stores and the identity, against a real gnome-keyring started by
// testing/keyring-session (unlocked, locked, or with no daemon at all).
#include <gtest/gtest.h>

#include "kit/security/HostIdentity.hpp"
#include "kit/security/Keychain.hpp"
#include "kit/security/PairedDeviceStore.hpp"
#include "testing/Keyring.hpp"
#include "testing/Require.hpp"

namespace qx {
namespace {

using qx::testing::keyringSession;

// Tells a refusal by the store itself from a keyring error, which the same variant can carry.
bool isUnreadable(const DeviceStoreError& e) { return std::holds_alternative<DeviceStoreUnreadable>(e); }

// Opening an account creates its item if none is there, and opening it again must find that item.
// Equal identifiers therefore show that the value was read back, not made anew.
TEST(Keyring, StoresAndIdentityLiveInItems) {
  QX_REQUIRE_OR_SKIP(keyringSession() == "daemon", "needs testing/keyring-session with a keyring");
  auto store = PairedDeviceStore::forAccount("devices");
  ASSERT_FALSE(store.unreadable());
  auto item = Keychain::read("devices");
  ASSERT_TRUE(item.has_value() && item->has_value());
  // The item holds the store's JSON document, so the macID in memory has to match the one already
  // in the keyring before any save.
  EXPECT_EQ(PairedDeviceStore::Contents::decodeJson(**item)->macID, store.macID());
  ASSERT_TRUE(store.save({PairedDevice("0a", "Tablet", Bytes(32, 1), Date{1})}).has_value());
  auto again = PairedDeviceStore::forAccount("devices");
  EXPECT_EQ(again.macID(), store.macID());
  // This list comes from the keyring, since the second store shares no memory with the first.
  EXPECT_EQ(again.load()->size(), 1u);

  auto first = HostIdentity::forAccount("host-signing-key");
  ASSERT_TRUE(first.has_value());
  auto seed = Keychain::read("host-signing-key");
  ASSERT_TRUE(seed.has_value() && seed->has_value());
  // The item is the bare 32-byte seed, with no JSON around it.
  EXPECT_EQ((*seed)->size(), 32u);
  auto second = HostIdentity::forAccount("host-signing-key");
  ASSERT_TRUE(second.has_value());
  // A newly made key would give another hostID.
  EXPECT_TRUE(second->hostID() == first->hostID());

  // An item of another length fails and is left as it is.
  ASSERT_TRUE(Keychain::write(Bytes(31, 7), "short-key").has_value());
  auto bad = HostIdentity::forAccount("short-key");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(std::holds_alternative<HostIdentity::InvalidKey>(bad.error()));
  EXPECT_TRUE(**Keychain::read("short-key") == Bytes(31, 7));
  ASSERT_TRUE(Keychain::deleteItem("short-key").has_value());
  // The read succeeds with an empty optional: after the deletion the item is absent, which is no
  // error.
  EXPECT_FALSE(Keychain::read("short-key")->has_value());
}

// Covers three outcomes of load: a value, success with nothing inside, and a DecodeError.
TEST(Keyring, JsonDocumentsLoadAsSavedAbsentOrUndecodable) {
  QX_REQUIRE_OR_SKIP(keyringSession() == "daemon", "needs testing/keyring-session with a keyring");
  using Contents = PairedDeviceStore::Contents;
  const Contents contents{"00112233aabbccdd", {PairedDevice("0b", "Phone", Bytes(32, 9), Date{2.5})}};
  ASSERT_TRUE(Keychain::save(contents, "json-document").has_value());
  auto loaded = Keychain::load<Contents>("json-document");
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_TRUE(**loaded == contents);

  auto absent = Keychain::load<Contents>("never-written");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  // Bytes that are not such a document are a failure, never "nothing stored".
  ASSERT_TRUE(Keychain::write(Bytes{'{', '}'}, "json-document").has_value());
  // {} parses as JSON, yet decodeJson refuses it for lack of macID and devices.
  auto undecodable = Keychain::load<Contents>("json-document");
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_TRUE(std::holds_alternative<Keychain::DecodeError>(undecodable.error()));
}

// Order matters: the item is written while the keyring is still open, and then the keyring is
// locked. The refusals for "devices" below therefore concern an item that exists but cannot be
// reached, not an absent one.
TEST(KeyringLocked, NothingIsWrittenOverOrCreated) {
  QX_REQUIRE_OR_SKIP(keyringSession() == "daemon", "needs testing/keyring-session with a keyring");
  const Bytes document = PairedDeviceStore::Contents{"0011223344556677", {}}.encodedJson();
  ASSERT_TRUE(Keychain::write(document, "devices").has_value());
  ASSERT_TRUE(qx::testing::lockKeyring());

  auto read = Keychain::read("devices");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().status, Keychain::statusLocked);
  EXPECT_FALSE(Keychain::write(Bytes{1}, "devices").has_value());

  // The store takes a locked keyring for an unreadable document, not for a first start.
  auto store = PairedDeviceStore::forAccount("devices");
  EXPECT_TRUE(store.unreadable());
  // Refused by the unreadable flag before a write is tried, even though the list is empty.
  auto saved = store.save({});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(isUnreadable(saved.error()));

  // The identity fails and no key is made or kept.
  auto identity = HostIdentity::forAccount("host-signing-key");
  ASSERT_FALSE(identity.has_value());
  // The error is the keyring's own and not InvalidKey, as no seed could be read to judge its
  // length.
  EXPECT_TRUE(std::holds_alternative<Keychain::KeychainError>(identity.error()));
}

// With no keyring service running, the failure must carry the unavailable status, not the locked
// one, and the store must not take it for a first start.
TEST(KeyringMissing, EverythingFailsAsUnavailable) {
  QX_REQUIRE_OR_SKIP(keyringSession() == "none", "needs testing/keyring-session --no-daemon");
  auto read = Keychain::read("devices");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().status, Keychain::statusUnavailable);
  auto store = PairedDeviceStore::forAccount("devices");
  EXPECT_TRUE(store.unreadable());
  auto identity = HostIdentity::forAccount("host-signing-key");
  ASSERT_FALSE(identity.has_value());
  ASSERT_TRUE(std::holds_alternative<Keychain::KeychainError>(identity.error()));
  EXPECT_EQ(std::get<Keychain::KeychainError>(identity.error()).status, Keychain::statusUnavailable);
}

}  // namespace
}  // namespace qx
