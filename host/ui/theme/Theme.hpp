#pragma once
// The palette and type of the current appearance, for every widget of the app. Widgets ask for
// colours at paint time, so a change of appearance repaints every window without rebuilding it.
#include <QColor>
#include <QFont>
#include <QObject>

#include "host/core/views/Palette.hpp"
#include "host/core/views/TypeScale.hpp"

namespace qx {

class Theme : public QObject {
  Q_OBJECT
 public:
  static Theme& instance();

  Appearance appearance() const { return appearance_; }
  // Repaints every widget when the value changes.
  void setAppearance(Appearance appearance);

  QColor color(ColorName name, double opacity = 1) const;
  static QColor toQColor(Rgba rgba);

  // The family asked for by name ("Instrument Sans", then "Inter"), sized in points that are
  // device-independent pixels.
  QFont font(double size, Weight weight) const;
  QFont font(const TextStyle& style) const;

  bool animations() const { return animations_; }
  void setAnimations(bool on) { animations_ = on; }

  static constexpr double focusRingWidth = 2;

 signals:
  void appearanceChanged(Appearance appearance);

 private:
  Theme() = default;
  Appearance appearance_ = Appearance::light;
  bool animations_ = true;
};

}  // namespace qx
