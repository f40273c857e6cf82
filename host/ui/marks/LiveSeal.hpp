#pragma once
// The red LIVE badge: a halo, a dot and the word, at its own size. One accessible element.
#include <QWidget>

namespace qx {

class LiveSeal : public QWidget {
  Q_OBJECT
 public:
  explicit LiveSeal(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  QRectF haloRect() const;
  QRectF dotRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString word_;
};

}  // namespace qx
