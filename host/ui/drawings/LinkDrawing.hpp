#pragma once
// The first run's picture: this computer at the upper right, a laptop at the lower left and a
// dotted link with a lock between them. White lines for a dark accent ground.
#include <QWidget>

namespace qx {

class LinkDrawing : public QWidget {
  Q_OBJECT
 public:
  explicit LinkDrawing(QWidget* parent = nullptr);
  static void paint(QPainter& painter, const QSizeF& size);
  QSize sizeHint() const override { return QSize(176, 200); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace qx
