#include "host/ui/windows/UiMap.hpp"

#include <QAbstractButton>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "host/core/views/Palette.hpp"
#include "host/ui/marks/CodeText.hpp"
#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/ThemeText.hpp"

namespace qx {

namespace {

QJsonArray colourRoles(QWidget* w) {
  QJsonArray roles;
  if (auto* t = dynamic_cast<ThemeText*>(w); t && !t->hasFixedColor()) roles.append(QString::fromUtf8(Palette::key(t->colorRole()).data()));
  if (auto* s = dynamic_cast<Symbol*>(w)) roles.append(QString::fromUtf8(Palette::key(s->colorRole()).data()));
  if (auto* b = dynamic_cast<ThemeButton*>(w)) {
    const auto style = b->buttonStyle();
    if (style.look == ButtonLook::filled) roles.append(QString::fromUtf8(Palette::key(style.fill).data()));
    roles.append(QString::fromUtf8(Palette::key(b->labelText()->colorRole()).data()));
  }
  if (dynamic_cast<CodeText*>(w)) roles.append("ink");
  return roles;
}

}  // namespace

void UiMap::record(QWidget* window) {
  const char* path = std::getenv("QX_UI_MAP");
  if (!path || !*path || !window || !window->isVisible()) return;
  static bool warned = false;
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::Append | QIODevice::Text)) {
    if (!warned) std::fprintf(stderr, "qx-host-app: cannot write the UI map file\n");
    warned = true;
    return;
  }
  const QString windowName = window->objectName();
  const QList<QWidget*> all = window->findChildren<QWidget*>();
  QWidget* focus = window->focusWidget();
  for (QWidget* w : all) {
    if (!w->isVisibleTo(window)) continue;
    if (w->objectName().isEmpty() && w->accessibleName().isEmpty()) continue;
    if (w->objectName().startsWith("qt_")) continue;
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    QJsonObject o{{"window", windowName},
                  {"objectName", w->objectName()},
                  // The pairing code is a secret: its spelled-out name never goes to the file.
                  {"name", dynamic_cast<CodeText*>(w) ? QString() : w->accessibleName()},
                  {"x", r.x()},
                  {"y", r.y()},
                  {"w", r.width()},
                  {"h", r.height()},
                  {"enabled", w->isEnabled()},
                  {"focused", w == focus && window->isActiveWindow()},
                  {"elided", [&] {
                     auto* t = dynamic_cast<ThemeText*>(w);
                     return t ? t->elided() : false;
                   }()},
                  {"roles", colourRoles(w)}};
    if (auto* b = dynamic_cast<QAbstractButton*>(w)) o.insert("button", true), o.insert("checked", b->isChecked());
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    file.write("\n");
  }
}

}  // namespace qx
