/*
 * Asks polkit over D-Bus whether the owner agrees, without blocking, and reports one yes or no
 * through the main loop. The reply and a timer race; both end in the same closure, which lets only
 * the first through. A missing bus takes that route too, so the caller never gets its answer from
 * inside the call.
 */
#include "host/platform/PolkitOwnerCheck.hpp"

#include <unistd.h>

#include <atomic>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace {

struct PolkitSubject {
  QString kind;
  QVariantMap details;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject) {
  argument.beginStructure();
  argument << subject.kind << subject.details;
  argument.endStructure();
  return argument;
}
// Registering the type for D-Bus needs both directions, although subjects are only sent here.
const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject) {
  argument.beginStructure();
  argument >> subject.kind >> subject.details;
  argument.endStructure();
  return argument;
}

using Details = QMap<QString, QString>;

}  // namespace

Q_DECLARE_METATYPE(PolkitSubject)

namespace qx {

namespace {
const QString polkit = QStringLiteral("org.freedesktop.PolicyKit1");
const QString authority = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString authorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");

// Reads (bba{ss}): authorised only when the first flag is set.
bool authorised(const QDBusMessage& reply) {
  // An error reply, such as polkit not running, ends here as a no.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  const auto argument = qvariant_cast<QDBusArgument>(reply.arguments().first());
  if (argument.currentType() != QDBusArgument::StructureType) return false;
  bool isAuthorized = false;
  bool isChallenge = false;
  Details details;
  argument.beginStructure();
  argument >> isAuthorized >> isChallenge >> details;
  argument.endStructure();
  return isAuthorized;
}
}  // namespace

PolkitOwnerCheck::PolkitOwnerCheck(QDBusConnection system, std::shared_ptr<MainLoop> loop,
                                   std::chrono::milliseconds timeout)
    : system_(std::move(system)), loop_(std::move(loop)), timeout_(timeout) {
  // Qt can marshal these two types inside a QVariant only after they are registered.
  qDBusRegisterMetaType<PolkitSubject>();
  qDBusRegisterMetaType<Details>();
}

PolkitOwnerCheck::~PolkitOwnerCheck() = default;

void PolkitOwnerCheck::confirm(const std::string& reason, std::function<void(bool)> done) {
  (void)reason;  // the policy file carries the message the agent shows
  // Exactly once, on a later turn, while this object exists.
  auto answered = std::make_shared<bool>(false);
  // Weak references, so a pending question keeps neither this object nor the loop alive; if either
  // is gone, the answer is dropped.
  std::weak_ptr<int> alive = alive_;
  std::weak_ptr<MainLoop> loop = loop_;
  auto finish = [answered, alive, loop, done = std::move(done)](bool yes) {
    // The flag is shared because the reply and timer handlers each hold their own copy of this
    // closure.
    if (*answered) return;
    *answered = true;
    if (alive.expired()) return;
    if (auto l = loop.lock()) l->post([done, yes] { done(yes); });
  };
  if (!system_.isConnected() || system_.baseService().isEmpty()) {
    finish(false);
    return;
  }
  // Fresh for every call of the process.
  static std::atomic<unsigned> calls{0};
  // In process 4321 the second call gets qx-4321-2; the cancel has to name the same id.
  const QString cancelID = QStringLiteral("qx-") + QString::number(::getpid()) + QStringLiteral("-") + QString::number(++calls);
  auto call = QDBusMessage::createMethodCall(polkit, authority, authorityInterface, "CheckAuthorization");
  PolkitSubject subject{QStringLiteral("system-bus-name"), {{QStringLiteral("name"), system_.baseService()}}};
  // The order and types follow the method's D-Bus signature; the flag is cast so that it travels
  // as an unsigned integer.
  call << QVariant::fromValue(subject) << QString::fromLatin1(actionID) << QVariant::fromValue(Details{})
       << static_cast<uint>(1) << cancelID;
  // The call itself may wait as long as the person at the prompt; our own limit ends it.
  const int callTimeout = static_cast<int>(timeout_.count()) + 5000;
  auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call, callTimeout));
  // The watcher owns the timer, so deleting the watcher after a reply also stops the timeout.
  auto* timer = new QTimer(watcher);
  timer->setSingleShot(true);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [finish, watcher](QDBusPendingCallWatcher* w) {
    finish(authorised(w->reply()));
    watcher->deleteLater();
  });
  QDBusConnection system = system_;
  QObject::connect(timer, &QTimer::timeout, [finish, system, cancelID, watcher]() mutable {
    auto cancel = QDBusMessage::createMethodCall(polkit, authority, authorityInterface, "CancelCheckAuthorization");
    cancel << cancelID;
    system.asyncCall(cancel);
    finish(false);
    watcher->deleteLater();
  });
  // With the default ten minutes this fires at 600000 ms, before the call's own limit of 605000
  // ms, so polkit is told to cancel.
  timer->start(static_cast<int>(timeout_.count()));
}

}  // namespace qx
