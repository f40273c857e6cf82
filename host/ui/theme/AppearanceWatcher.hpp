#pragma once
// Decides the appearance and keeps the Theme on it: QX_APPEARANCE ("light" or "dark") when set,
// else the desktop portal's color-scheme (1 dark, 2 light, followed live), else the lightness of
// the application palette's window colour. The portal's enable-animations false turns the
// Theme's animations off.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

#include <optional>

#include "host/core/views/Palette.hpp"

namespace qx {

class AppearanceWatcher : public QObject {
  Q_OBJECT
 public:
  // bus: the session bus where the portal lives; a disconnected one means no portal.
  explicit AppearanceWatcher(QDBusConnection bus, QObject* parent = nullptr);

  // Reads the environment and the portal once, applies the result and follows the portal.
  void start();
  Appearance current() const { return current_; }

  static std::optional<Appearance> fromEnvironment();
  // A color-scheme value as the portal sends it (possibly inside variants).
  static std::optional<Appearance> fromColorScheme(const QVariant& value);
  static Appearance fromPalette(const QPalette& palette);

 private slots:
  void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  std::optional<QVariant> read(const QString& nameSpace, const QString& key);
  void apply(Appearance appearance);

  QDBusConnection bus_;
  bool pinned_ = false;
  Appearance current_ = Appearance::light;
};

}  // namespace qx
