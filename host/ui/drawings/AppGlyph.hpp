#pragma once
// The app's tile icon at any size. Hidden from screen readers.
#include <QWidget>

namespace qx {

class AppGlyph : public QWidget {
  Q_OBJECT
 public:
  explicit AppGlyph(double size, QWidget* parent = nullptr);
  static void paint(QPainter& painter, double size);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
};

}  // namespace qx
