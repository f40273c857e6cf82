#pragma once
// Whether the session is locked: logind's LockedHint of our session (found once), or, when that
// is false or cannot be read, the screen saver's GetActive on the session bus (lockers that set
// no hint). No answer counts as not locked; each call waits at most the timeout.
#include <optional>

#include <QDBusConnection>
#include <QString>

namespace qx {

class SessionLockReader {
 public:
  SessionLockReader(QDBusConnection system, QDBusConnection session, int timeoutMs = 100);
  bool locked();

 private:
  std::optional<QString> sessionPath();
  QDBusConnection system_;
  QDBusConnection session_;
  int timeoutMs_;
  bool searched_ = false;
  std::optional<QString> path_;
};

}  // namespace qx
