/*
 * Stores, finds and removes byte strings in the desktop keyring through libsecret's blocking
 * calls. Reads, writes and deletes first check that a session bus can be found, then make the
 * library call and turn a GError into one of the status codes. A read goes through a search with
 * an attribute table, while write and delete pass the same two attributes as arguments; the shared
 * schema ties them together. Without libsecret the same three functions are built as stubs that
 * report "unavailable".
 */
#include "platform/keychain/SecretStore.hpp"

#if QX_WITH_LIBSECRET

#include <cstdlib>
#include <filesystem>

#include <libsecret/secret.h>

namespace qx::keychain {
namespace {

// A function-local static, so the returned pointer stays valid for the whole run. The entry with a
// null name ends the attribute list. With SECRET_SCHEMA_NONE the schema name takes part in
// matching, so changing it would hide items stored earlier.
const SecretSchema* schema() {
  static const SecretSchema value = {
      schemaName,
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// Without any session bus, GLib would try to autolaunch one; report "unavailable" instead.
bool sessionBusReachable() {
  // A non-empty address is taken at its word; whether a bus answers there shows up as an error
  // from the later call.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  // Falls back to the usual socket place: with XDG_RUNTIME_DIR=/run/user/1000 this looks for
  // /run/user/1000/bus.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code ec;
  // The error_code overload does not throw when the path cannot be examined; that counts as no
  // bus.
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Maps a GError to our status; its message may name paths but never holds a secret.
std::int32_t statusOf(GError* error) {
  // Codes and domains not listed below keep this value. The error must not be null, and it is
  // freed here, so callers must not touch it after the call.
  std::int32_t status = statusOther;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
        status = statusUnavailable;
        break;
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
        status = statusDenied;
        break;
      default:
        break;
    }
  } else if (error->domain == G_IO_ERROR) {
    // Cancelled is what a dismissed prompt looks like; other I/O errors are taken as a service
    // that cannot be reached.
    status = (error->code == G_IO_ERROR_CANCELLED) ? statusDenied : statusUnavailable;
  } else if (error->domain == SECRET_ERROR) {
    status = (error->code == SECRET_ERROR_IS_LOCKED) ? statusLocked : statusOther;
  }
  g_error_free(error);
  return status;
}

// Lookup table for the search. It is made without destroy functions and holds the strings' own
// pointers, so both arguments must outlive it and stay unchanged; the casts merely satisfy GLib's
// non-const signature.
struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& account)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

}  // namespace

// Yields three outcomes: bytes, an empty optional when the search finds nothing, or a status. An
// item that exists but cannot be opened must end as a status, because a caller that took it for
// absent might write a new secret over it.
std::expected<std::optional<std::vector<std::uint8_t>>, std::int32_t> readSecret(
    const std::string& service, const std::string& account) {
  if (!sessionBusReachable()) return std::unexpected(statusUnavailable);
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (secrets == nullptr) return std::unexpected(error != nullptr ? statusOf(error) : statusUnavailable);
  // A search, never the password lookup: the lookup returns "nothing" for a locked item.
  Attributes attributes(service, account);
  GList* items = secret_service_search_sync(
      secrets, schema(), attributes.table,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &error);
  g_object_unref(secrets);
  if (error != nullptr) {
    // A failed search may still have handed back items, and freeing a null list is harmless.
    g_list_free_full(items, g_object_unref);
    return std::unexpected(statusOf(error));
  }
  if (items == nullptr) return std::optional<std::vector<std::uint8_t>>();

  // Replaced in each branch below. Keeping the outcome in a variable lets the item list be freed
  // in one place before returning.
  std::expected<std::optional<std::vector<std::uint8_t>>, std::int32_t> result =
      std::unexpected(statusOther);
  auto* item = static_cast<SecretItem*>(items->data);
  if (secret_item_get_locked(item)) {
    result = std::unexpected(statusLocked);
  } else if (SecretValue* value = secret_item_get_secret(item); value == nullptr) {
    // An unlocked item without a loaded secret is reported as locked too, not as absent.
    result = std::unexpected(statusLocked);
  } else {
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // The bytes belong to value, so they are copied out before it is released. A length of 0 gives
    // a present, empty vector.
    result = std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(bytes, bytes + length));
    secret_value_unref(value);  // wipes its copy
  }
  g_list_free_full(items, g_object_unref);
  return result;
}

std::expected<void, std::int32_t> writeSecret(const std::string& service, const std::string& account,
                                              std::span<const std::uint8_t> bytes) {
  if (!sessionBusReachable()) return std::unexpected(statusUnavailable);
  static const std::uint8_t none = 0;
  // An empty span may have a null data pointer, so a dummy byte supplies a valid address; the
  // length passed is still 0. Passing the length explicitly also lets zero bytes through, where -1
  // would mean "up to the first zero".
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(bytes.empty() ? &none : bytes.data()),
                                        static_cast<gssize>(bytes.size()), "application/octet-stream");
  const std::string label = std::string(schemaName) + " " + account;
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
      "service", service.c_str(), "account", account.c_str(), nullptr);
  // Released before the checks so that the failing returns do not leak the secret.
  secret_value_unref(value);
  if (error != nullptr) return std::unexpected(statusOf(error));
  if (!stored) return std::unexpected(statusOther);
  return {};
}

std::expected<void, std::int32_t> deleteSecret(const std::string& service, const std::string& account) {
  if (!sessionBusReachable()) return std::unexpected(statusUnavailable);
  GError* error = nullptr;
  // FALSE without an error means nothing matched: that is success.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(statusOf(error));
  return {};
}

}  // namespace qx::keychain

#else  // built without libsecret: every call fails, none reports absent

namespace qx::keychain {

std::expected<std::optional<std::vector<std::uint8_t>>, std::int32_t> readSecret(const std::string&,
                                                                                  const std::string&) {
  return std::unexpected(statusUnavailable);
}
std::expected<void, std::int32_t> writeSecret(const std::string&, const std::string&,
                                              std::span<const std::uint8_t>) {
  return std::unexpected(statusUnavailable);
}
std::expected<void, std::int32_t> deleteSecret(const std::string&, const std::string&) {
  return std::unexpected(statusUnavailable);
}

}  // namespace qx::keychain

#endif
