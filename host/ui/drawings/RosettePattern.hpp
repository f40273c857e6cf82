#pragma once
// The first run's background: pinwheels of pointers with a ring at each grid point.
#include <QWidget>

#include "host/core/views/Palette.hpp"

namespace qx {

class RosettePattern : public QWidget {
  Q_OBJECT
 public:
  RosettePattern(double cell, ColorName color, double opacity, QWidget* parent = nullptr);
  static void paint(QPainter& painter, const QSizeF& size, double cell, const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double cell_;
  ColorName color_;
  double opacity_;
};

}  // namespace qx
