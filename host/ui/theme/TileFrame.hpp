#pragma once
// A card's tile: a radius-14 paper ground with a 2-point cobalt ring when selected (1-point
// hairline otherwise) and a faint inner ring 4 inside. Padding is the caller's.
#include <QWidget>

namespace qx {

struct TileBackground {
  static constexpr double radius = 14;
  static constexpr double innerInset = 4;
  static constexpr double innerRadius = 10;
  static void paint(QPainter& painter, const QRectF& rect, bool selected);
};

class TileFrame : public QWidget {
  Q_OBJECT
 public:
  explicit TileFrame(bool selected = false, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_;
};

}  // namespace qx
