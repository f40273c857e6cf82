/*
 * Supplies Qt with custom accessible interfaces for toggles, selectable tiles and decorative
 * widgets. The mark functions record dynamic properties on a widget, the factory picks a class
 * from them, and the interfaces read the live widget whenever they are queried.
 */
#include "host/ui/theme/Accessibility.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "host/ui/theme/Keys.hpp"
#include "host/ui/theme/ThemeToggle.hpp"

namespace qx {

namespace {

class ToggleAccessible : public QAccessibleWidget {
 public:
  explicit ToggleAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::CheckBox) {
    addControllingSignal(QStringLiteral("toggled(bool)"));
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    // The cast is unchecked: it relies on the factory creating this class for a ThemeToggle only.
    s.checked = static_cast<QAbstractButton*>(widget())->isChecked();
    return s;
  }
  QString text(QAccessible::Text t) const override {
    // The value is spoken text passed through keyText(), whereas state() carries the same fact as
    // a flag; both read isChecked(), so they agree.
    if (t == QAccessible::Value) return keyText(static_cast<QAbstractButton*>(widget())->isChecked() ? "On" : "Off");
    if (t == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {toggleAction()}; }
  void doAction(const QString& name) override {
    // Press is accepted as well, although only toggle is listed in actionNames(). Going through
    // click() runs the same path as a user's click.
    if (name == toggleAction() || name == pressAction()) static_cast<QAbstractButton*>(widget())->click();
  }
};

class TileAccessible : public QAccessibleWidget {
 public:
  explicit TileAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    // Read from the property at each query, so a later markSelectable() call shows up without a
    // new interface.
    s.selected = widget()->property("qxSelected").toBool();
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    // Any widget given to markSelectable() must be a QAbstractButton, because this cast does not
    // check.
    if (name == pressAction()) static_cast<QAbstractButton*>(widget())->click();
  }
};

class DecorationAccessible : public QAccessibleWidget {
 public:
  explicit DecorationAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::NoRole) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    // Together with the empty text and NoRole, this gives assistive tools nothing to announce for
    // the drawing.
    s.invisible = true;
    return s;
  }
  QString text(QAccessible::Text) const override { return {}; }
};

// Qt keeps the interface it gets for an object, so a widget should be marked before it is first
// queried. Returning null leaves the object to Qt's other factories and its defaults.
QAccessibleInterface* factory(const QString&, QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (!w) return nullptr;
  // Decoration is tested first, so it wins over a toggle or tile mark on the same widget.
  if (w->property("qxDecorative").toBool()) return new DecorationAccessible(w);
  if (dynamic_cast<ThemeToggle*>(w)) return new ToggleAccessible(w);
  if (w->property("qxSelectable").toBool()) return new TileAccessible(w);
  return nullptr;
}

}  // namespace

void installAccessibility() {
  // Each mark call comes through here, and the flag keeps the factory from being installed again.
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(factory);
}

// Marking installs the factory, so the forms hold however the widgets were made.
void markDecorative(QWidget* widget) {
  installAccessibility();
  widget->setProperty("qxDecorative", true);
}

void markSelectable(QWidget* widget, bool selected) {
  installAccessibility();
  widget->setProperty("qxSelectable", true);
  widget->setProperty("qxSelected", selected);
}

}  // namespace qx
