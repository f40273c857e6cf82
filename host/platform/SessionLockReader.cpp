/*
 * Asks two D-Bus services whether the session is locked and combines their answers. locked() gets
 * the session's object path from sessionPath, which searches once and keeps the result, then sends
 * both questions and reads the logind answer first. Replies that are errors, empty or of the wrong
 * type count as no.
 */
#include "host/platform/SessionLockReader.hpp"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

namespace qx {

namespace {
const QString login1 = QStringLiteral("org.freedesktop.login1");
}

SessionLockReader::SessionLockReader(QDBusConnection system, QDBusConnection session, int timeoutMs)
    : system_(std::move(system)), session_(std::move(session)), timeoutMs_(timeoutMs) {}

std::optional<QString> SessionLockReader::sessionPath() {
  if (searched_) return path_;
  // Set before the search, so a failed one is not repeated on each tick; path_ then stays empty
  // and only the screen saver is asked.
  searched_ = true;
  if (!system_.isConnected()) return std::nullopt;
  auto ask = [&](const QString& method, const QVariant& argument) -> std::optional<QString> {
    auto call = QDBusMessage::createMethodCall(login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", method);
    call << argument;
    const QDBusMessage reply = system_.call(call, QDBus::Block, timeoutMs_);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
  };
  const QByteArray id = qgetenv("XDG_SESSION_ID");
  if (!id.isEmpty()) path_ = ask("GetSession", QString::fromUtf8(id));
  // Without a session id in the environment, or when logind does not know it, the session is
  // looked up by our process id.
  if (!path_) path_ = ask("GetSessionByPID", QVariant::fromValue(static_cast<uint>(::getpid())));
  return path_;
}

// The first call also runs the search, up to two blocking calls: at 100 ms each, up to 200 ms
// more.
bool SessionLockReader::locked() {
  // Both questions go out before either answer is awaited: a tick blocks for one round trip.
  std::optional<QDBusPendingCall> hint;
  if (const auto path = sessionPath()) {
    auto call = QDBusMessage::createMethodCall(login1, *path, "org.freedesktop.DBus.Properties", "Get");
    call << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("LockedHint");
    hint = system_.asyncCall(call, timeoutMs_);
  }
  std::optional<QDBusPendingCall> saver;
  if (session_.isConnected()) {
    saver = session_.asyncCall(QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver",
                                                              "/org/freedesktop/ScreenSaver",
                                                              "org.freedesktop.ScreenSaver", "GetActive"),
                               timeoutMs_);
  }
  if (hint) {
    hint->waitForFinished();
    const QDBusMessage reply = hint->reply();
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      // Properties.Get wraps its result in a D-Bus variant, so the value is unpacked twice;
      // GetActive below returns a plain boolean.
      const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
      if (value.typeId() == QMetaType::Bool && value.toBool()) return true;
    }
  }
  if (!saver) return false;
  saver->waitForFinished();
  const QDBusMessage reply = saver->reply();
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const QVariant value = reply.arguments().first();
  return value.typeId() == QMetaType::Bool && value.toBool();
}

}  // namespace qx
