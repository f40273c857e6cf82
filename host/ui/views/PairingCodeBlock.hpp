#pragma once
// The open pairing code: the code, its QR image, what to do, Copy link, the countdown and
// Cancel. Only the countdown redraws each second, while the block is shown.
#include <QBoxLayout>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "host/core/HostModel.hpp"

namespace qx {

class CodeText;
class ThemeText;
class ThemeButton;

// Makes the QR picture of a link, one pixel per module; a null image when it cannot.
using QrMaker = std::function<QImage(const std::string& link)>;

class QrView : public QWidget {
  Q_OBJECT
 public:
  explicit QrView(QImage image, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(116, 116); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

class PairingCodeBlock : public QWidget {
  Q_OBJECT
 public:
  PairingCodeBlock(HostModel& model, std::optional<Date> now, QrMaker qr, QWidget* parent = nullptr);
  void refresh();
  ThemeText* countdown() const { return countdown_; }
  CodeText* code() const { return code_; }
  QrView* qr() const { return qrView_; }
  QTimer& timer() { return timer_; }
  // One tick of the countdown: its text only.
  void tick();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  HostModel& model_;
  std::optional<Date> now_;
  QrMaker qrMaker_;
  CodeText* code_;
  QrView* qrView_ = nullptr;
  QHBoxLayout* qrRow_;
  ThemeText* countdown_;
  std::string shownLink_;
  QTimer timer_;
};

}  // namespace qx
