/*
 * Holds the one shared Theme, which resolves colours and builds fonts on request. Nothing it
 * returns is cached, so a widget that asks while painting gets the current appearance.
 * setAppearance() stores the value, signals it, then schedules a repaint of the widgets.
 */
#include "host/ui/theme/Theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>
#include <QWidget>

namespace qx {

Theme& Theme::instance() {
  static Theme* theme = new Theme;  // lives as long as the process, like the application
  return *theme;
}

void Theme::setAppearance(Appearance appearance) {
  if (appearance == appearance_) return;
  // Stored before the signal, so slots that ask for colours already get the new ones.
  appearance_ = appearance;
  emit appearanceChanged(appearance);
  for (QWidget* w : QApplication::allWidgets()) w->update();
}

QColor Theme::toQColor(Rgba c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

QColor Theme::color(ColorName name, double opacity) const {
  return toQColor(Palette::resolve(name, appearance_).withAlpha(opacity));
}

QFont Theme::font(double size, Weight weight) const {
  QFont f;
  f.setFamilies({QStringLiteral("Instrument Sans"), QStringLiteral("Inter")});
  // Used when there is no primary screen to ask.
  double dpi = 96;
  if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
  f.setPointSizeF(TypeScale::toolkitPointSize(size, dpi));
  f.setWeight(weight == Weight::semibold ? QFont::DemiBold : QFont::Normal);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

QFont Theme::font(const TextStyle& style) const {
  QFont f = font(style.size, style.weight);
  if (style.tracking != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, style.tracking);
  if (style.upper) f.setCapitalization(QFont::AllUppercase);
  return f;
}

}  // namespace qx
