/*
 * Runs the secret store against a real Secret Service, or against a session without one, depending
 * on what the environment says about the session. Two tests need a keyring and the third needs its
 * absence, so one run skips part of them. Helpers talk to libsecret directly to count items and to
 * lock the default collection, which keeps those checks independent of the functions being tested.
 * The central rule checked is that a locked or unreachable keyring does not read as an absent
 * secret.
 */
#include "platform/keychain/SecretStore.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "testing/Require.hpp"

// Run through testing/keyring-session, which says which kind of session it made.
namespace qx::keychain {
namespace {

using Bytes = std::vector<std::uint8_t>;
const std::string service = "com.zorvane.qx";

// Yields "" when the variable is unset, which matches neither "daemon" nor "none", so a run
// outside the wrapper meets no test's requirement.
std::string session() {
  const char* s = std::getenv("QX_KEYRING_SESSION");
  return s == nullptr ? "" : s;
}

// Items the Secret Service holds for one account, counted without the code under test.
int itemCount(const std::string& account) {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_EQ(error, nullptr);
  if (secrets == nullptr) return -1;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  // The null schema matches on the attributes alone, so a duplicate stored under another schema
  // would be counted as well. The table holds borrowed strings, hence no destroy functions.
  GList* items = secret_service_search_sync(secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  EXPECT_EQ(error, nullptr);
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

// Returns true when the service reports at least one object locked. A missing service or
// collection gives false, which the calling test treats as a failed precondition.
bool lockDefaultCollection() {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (secrets == nullptr) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool locked = false;
  if (collection != nullptr) {
    GList* objects = g_list_append(nullptr, collection);
    locked = secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error) > 0;
    // Frees just the list cells; the collection keeps its own reference, dropped on the next line.
    g_list_free(objects);
    g_object_unref(collection);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(secrets);
  return locked;
}

TEST(SecretStore, AbsentWriteReplaceAndDelete) {
  QX_REQUIRE_OR_SKIP(session() == "daemon", "needs testing/keyring-session with a keyring");
  const std::string account = "never-written";
  auto absent = readSecret(service, account);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  // Deleting what was not stored must succeed.
  EXPECT_TRUE(deleteSecret(service, account).has_value());

  const Bytes first{1, 2, 3};
  const Bytes second{0, 0, 7, 0, 255, 0};  // zeros survive: values are binary, not text
  ASSERT_TRUE(writeSecret(service, "devices", first).has_value());
  ASSERT_TRUE(writeSecret(service, "devices", second).has_value());
  // The second write must replace the first item. A store that added another one could still
  // return the right bytes, so the read alone would not show it.
  EXPECT_EQ(itemCount("devices"), 1);
  auto back = readSecret(service, "devices");
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_TRUE(**back == second);

  // Accounts are separate items; another service's item is not ours.
  ASSERT_TRUE(writeSecret(service, "host-signing-key", Bytes(32, 0x5a)).has_value());
  // Same account under a different service: the delete further down must take one item and leave
  // this one.
  ASSERT_TRUE(writeSecret("other.service", "devices", Bytes{9}).has_value());
  EXPECT_TRUE(**readSecret(service, "devices") == second);
  EXPECT_TRUE(**readSecret(service, "host-signing-key") == Bytes(32, 0x5a));

  ASSERT_TRUE(deleteSecret(service, "devices").has_value());
  // itemCount filters on the test's own service, so the item of "other.service" does not count
  // here.
  EXPECT_EQ(itemCount("devices"), 0);
  EXPECT_FALSE(readSecret(service, "devices")->has_value());
  EXPECT_TRUE(readSecret("other.service", "devices")->has_value());

  // An empty value is a present, empty document.
  ASSERT_TRUE(writeSecret(service, "empty", Bytes{}).has_value());
  auto empty = readSecret(service, "empty");
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

// Writes first and locks afterwards, so that an item is known to exist behind the lock. The
// collection is left locked at the end, so a test that needs it open cannot follow in the same
// session without unlocking it.
TEST(SecretStoreLocked, LockedIsAFailureNeverAbsent) {
  QX_REQUIRE_OR_SKIP(session() == "daemon", "needs testing/keyring-session with a keyring");
  ASSERT_TRUE(writeSecret(service, "devices", Bytes{1, 2}).has_value());
  ASSERT_TRUE(lockDefaultCollection());
  for (const char* account : {"devices", "never-written"}) {
    SCOPED_TRACE(account);
    auto read = readSecret(service, account);
    if (std::string(account) == "devices") {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), statusLocked);
    } else {
      // The search cannot see into a locked collection either way; it must not claim content.
      EXPECT_FALSE(read.has_value() && read->has_value());
    }
  }
  // Just the failure is required here, not a particular status.
  EXPECT_FALSE(writeSecret(service, "devices", Bytes{3}).has_value());
}

// Covers the three calls because each checks for the bus or service itself; a read that returned
// "absent" here would look like a first start.
TEST(SecretStoreNoDaemon, EveryCallFailsUnavailable) {
  QX_REQUIRE_OR_SKIP(session() == "none", "needs testing/keyring-session --no-daemon");
  auto read = readSecret(service, "devices");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), statusUnavailable);
  auto write = writeSecret(service, "devices", Bytes{1});
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), statusUnavailable);
  auto erase = deleteSecret(service, "devices");
  ASSERT_FALSE(erase.has_value());
  EXPECT_EQ(erase.error(), statusUnavailable);
}

}  // namespace
}  // namespace qx::keychain
