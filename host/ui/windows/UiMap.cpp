/*
 * Writes a snapshot of a window as text, one JSON object per line: first the window, then its
 * visible named widgets with place, state and colours. It does nothing unless QX_UI_MAP names a
 * file. Calls append, so snapshots follow one another with the latest last. FittedWindow asks for
 * one after a refit and after focus moves within its content.
 */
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
#include "host/ui/views/AccessPicker.hpp"
#include "host/ui/views/PairingCodeBlock.hpp"
#include "host/ui/windows/ScreenFit.hpp"

namespace qx {

namespace {

// Lists the palette keys an element is drawn with. For a filled button the fill comes first and
// the colour of the label or symbol on it second.
QJsonArray colourRoles(QWidget* w) {
  QJsonArray roles;
  if (auto* t = dynamic_cast<ThemeText*>(w); t && !t->hasFixedColor()) roles.append(QString::fromUtf8(Palette::key(t->colorRole()).data()));
  if (auto* s = dynamic_cast<Symbol*>(w)) roles.append(QString::fromUtf8(Palette::key(s->colorRole()).data()));
  if (auto* b = dynamic_cast<ThemeButton*>(w)) {
    const auto style = b->buttonStyle();
    if (style.look == ButtonLook::filled) roles.append(QString::fromUtf8(Palette::key(style.fill).data()));
    // A button with no title shows only its symbol.
    const bool titled = !b->label().isEmpty();
    roles.append(QString::fromUtf8(Palette::key(titled ? b->labelText()->colorRole() : b->symbolWidget()->colorRole()).data()));
  }
  if (dynamic_cast<CodeText*>(w)) roles.append("ink");
  return roles;
}

// The colour an element is filled with, where it has one of its own.
QString fillOf(QWidget* w) {
  if (auto* b = dynamic_cast<ThemeButton*>(w); b && b->buttonStyle().look == ButtonLook::filled)
    return QString::fromUtf8(Palette::key(b->buttonStyle().fill).data());
  // A tile has a fill to report only while it is both selected and enabled.
  if (auto* t = dynamic_cast<AccessTile*>(w); t && t->selected() && t->isEnabled()) return QStringLiteral("cobalt");
  if (dynamic_cast<QrView*>(w)) return QStringLiteral("white");
  return {};
}

}  // namespace

void UiMap::record(QWidget* window) {
  const char* path = std::getenv("QX_UI_MAP");
  if (!path || !*path || !window || !window->isVisible()) return;
  // Static, so a file that cannot be opened is reported once per process and not at each call.
  static bool warned = false;
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::Append | QIODevice::Text)) {
    if (!warned) std::fprintf(stderr, "qx-host-app: cannot write the UI map file\n");
    warned = true;
    return;
  }
  const QString windowName = window->objectName();
  // The window first, then what it holds.
  QList<QWidget*> all = window->findChildren<QWidget*>();
  all.prepend(window);
  // focusWidget can still name a child while the window is inactive, so the focused entry also
  // asks for isActiveWindow.
  QWidget* focus = window->focusWidget();
  for (QWidget* w : all) {
    // Leaves out widgets hidden within the window, but not those merely scrolled out of view; the
    // visible entry below tells those apart.
    if (w != window && !w->isVisibleTo(window)) continue;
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
    if (w == window) {
      o.insert("isWindow", true);
      // The ground the content is drawn on, without a scroll bar.
      if (auto* fitted = qobject_cast<FittedWindow*>(window)) {
        QWidget* v = fitted->scrollArea()->viewport();
        const QRect g(v->mapToGlobal(QPoint(0, 0)), v->size());
        o.insert("viewport", QJsonArray{g.x(), g.y(), g.width(), g.height()});
        const QWidget* c = fitted->content();
        // True when the content is larger than the viewport in either direction, such as 900 tall
        // in 766; without content it is false.
        o.insert("scrolls", c && (c->height() > v->height() || c->width() > v->width()));
      }
    }
    if (dynamic_cast<ThemeText*>(w)) o.insert("text", true);
    // Partly hidden by a scroll area: the part that shows.
    if (w != window) {
      // The region is in the widget's own coordinates. A row 40 high with its top 10 cut off gives
      // y 10 and height 30; one scrolled out entirely gives an empty region, written with width
      // and height 0.
      const QRect shown = w->visibleRegion().boundingRect();
      if (shown != w->rect()) {
        const QRect g(w->mapToGlobal(shown.topLeft()), shown.size());
        o.insert("visible", QJsonArray{g.x(), g.y(), g.width(), g.height()});
      }
    }
    if (const QString fill = fillOf(w); !fill.isEmpty()) o.insert("fill", fill);
    // Compact output has no line breaks of its own, which keeps one object to a line.
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    file.write("\n");
  }
}

}  // namespace qx
