#pragma once
// The app's symbol images: one vector recipe per name, drawn in a square box in one colour.
// No icon theme and no image files.
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include "host/core/views/Palette.hpp"

namespace qx {

class Symbol : public QWidget {
  Q_OBJECT
 public:
  // The names the views use.
  static const QStringList& names();
  // The outline to fill in a unit square (0..1); empty for an unknown name.
  static QPainterPath path(const QString& name);
  static void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color);

  Symbol(const QString& name, double size, ColorName color, QWidget* parent = nullptr);
  void setName(const QString& name);
  QString name() const { return name_; }
  void setColor(ColorName color, double opacity = 1);
  void setFixedColor(Rgba rgba);
  ColorName colorRole() const { return color_; }
  void setOpacity(double opacity);
  // The box's side; the widget may be wider (a frame), the symbol is centred in it.
  double boxSize() const { return size_; }
  void setBoxSize(double size);
  void setFrameWidth(double width);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_;
  double size_;
  double frameWidth_ = 0;
  ColorName color_;
  bool fixed_ = false;
  Rgba fixedColor_;
  double opacity_ = 1;
};

}  // namespace qx
