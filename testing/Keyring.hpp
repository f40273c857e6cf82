#pragma once
// For tests run through testing/keyring-session: which kind of session it made, and locking its
// keyring (the login collection) over the private session bus.
#include <cstdlib>
#include <string>

namespace qx::testing {

// "daemon" (a fresh, unlocked keyring), "none" (a bus with no keyring) or "" (not in a session).
inline std::string keyringSession() {
  const char* s = std::getenv("QX_KEYRING_SESSION");
  return s == nullptr ? "" : s;
}

// Locks the default collection; true when dbus-send succeeded.
inline bool lockKeyring() {
  return std::system(
             "dbus-send --session --print-reply --reply-timeout=5000 --dest=org.freedesktop.secrets "
             "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
             "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null 2>&1") == 0;
}

}  // namespace qx::testing
