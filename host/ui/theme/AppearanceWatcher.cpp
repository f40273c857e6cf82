/*
 * Decides between light and dark and passes the result to Theme. At start the environment comes
 * first, then the desktop portal's colour scheme, then the brightness of the palette; afterwards
 * the portal's change signal keeps the choice current. The same portal also supplies the animation
 * setting, which is handled separately from the appearance.
 */
#include "host/ui/theme/AppearanceWatcher.hpp"

#include <QDBusMessage>
#include <QGuiApplication>

#include <cstdlib>

#include "host/ui/theme/Theme.hpp"

namespace qx {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// Portal values can arrive as a variant within a variant: a doubly wrapped 1 takes two passes to
// become a plain uint. A value without a wrapper is returned as it is, and the limit of four
// bounds the loop.
QVariant unwrap(QVariant v) {
  for (int depth = 0; depth < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
    v = v.value<QDBusVariant>().variant();
  return v;
}
}  // namespace

AppearanceWatcher::AppearanceWatcher(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

std::optional<Appearance> AppearanceWatcher::fromEnvironment() {
  const char* value = std::getenv("QX_APPEARANCE");
  if (!value) return std::nullopt;
  return appearanceFromName(value);
}

std::optional<Appearance> AppearanceWatcher::fromColorScheme(const QVariant& value) {
  const QVariant v = unwrap(value);
  // Only an unsigned integer counts; a string "dark" or a signed 1 gives no result instead of
  // being converted.
  if (v.metaType() != QMetaType::fromType<uint>()) return std::nullopt;
  switch (v.toUInt()) {
    case 1: return Appearance::dark;
    case 2: return Appearance::light;
    // Other numbers, 0 included, express no choice, and the callers then use the palette.
    default: return std::nullopt;
  }
}

Appearance AppearanceWatcher::fromPalette(const QPalette& palette) {
  // A window colour with lightness of exactly 0.5 counts as light.
  return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

std::optional<QVariant> AppearanceWatcher::read(const QString& nameSpace, const QString& key) {
  if (!bus_.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
  call << nameSpace << key;
  // Blocks the calling thread for up to 1000 ms. start() can make two such calls, so a silent
  // portal may hold it up for about two seconds.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return unwrap(reply.arguments().front());
}

void AppearanceWatcher::start() {
  if (auto env = fromEnvironment()) {
    // Set only when the environment decided; from then on colour scheme signals are ignored.
    pinned_ = true;
    apply(*env);
  } else if (auto scheme = read(appearanceNamespace, colorSchemeKey); scheme && fromColorScheme(*scheme)) {
    apply(*fromColorScheme(*scheme));
  } else {
    apply(fromPalette(QGuiApplication::palette()));
  }
  // Only an explicit false acts here. True, a missing value or another type leaves Theme as it
  // was, so animations switched off earlier stay off.
  if (auto animations = read(interfaceNamespace, animationsKey);
      animations && animations->metaType() == QMetaType::fromType<bool>() && !animations->toBool())
    Theme::instance().setAnimations(false);
  // Subscribes even when the appearance is pinned, because animation changes still have to arrive.
  if (bus_.isConnected())
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

void AppearanceWatcher::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
  if (nameSpace == appearanceNamespace && key == colorSchemeKey) {
    // Returns for the colour scheme alone; the animation branch below is not affected by pinning.
    if (pinned_) return;
    if (auto a = fromColorScheme(value.variant())) apply(*a);
    else apply(fromPalette(QGuiApplication::palette()));
  } else if (nameSpace == interfaceNamespace && key == animationsKey) {
    // Unlike at start, true is applied too, so animations can come back on while running. Values
    // of another type are ignored.
    const QVariant v = unwrap(value.variant());
    if (v.metaType() == QMetaType::fromType<bool>()) Theme::instance().setAnimations(v.toBool());
  }
}

void AppearanceWatcher::apply(Appearance appearance) {
  // Stored before Theme is told, so code that reacts to the theme change already reads the new
  // value from the watcher.
  current_ = appearance;
  Theme::instance().setAppearance(appearance);
}

}  // namespace qx
