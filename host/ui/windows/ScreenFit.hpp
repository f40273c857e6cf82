#pragma once
// A window that holds one view at its fixed width and as tall as the view needs, never larger
// than the screen's available area less 16 a side; taller content scrolls with its width kept.
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>

namespace qx {

class FittedWindow : public QWidget {
  Q_OBJECT
 public:
  FittedWindow(const QString& mapName, int contentWidth, Qt::WindowFlags flags, QWidget* parent = nullptr);

  // Replaces the view; the old one goes once the current event is done.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  QScrollArea* scrollArea() const { return scroll_; }
  int contentWidth() const { return width_; }
  // The content's height for the window's width.
  int contentHeight() const;
  void refit();
  void setFrame(bool on) { frame_ = on; }
  void setOnEscape(std::function<void()> fn) { onEscape_ = std::move(fn); }

  static constexpr int screenMargin = 16;
  // Centred on the screen that holds the pointer (or the primary screen).
  void centre();
  QRect availableGeometry() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  QString mapName_;
  int width_;
  QScrollArea* scroll_;
  QPointer<QWidget> content_;
  bool frame_ = false;
  bool fitting_ = false;
  std::function<void()> onEscape_;
};

// Where the panel goes: its top edge under the anchor (or the pointer), or its bottom edge above
// it when that point is in the lower half of its screen; inside the available area.
QPoint panelPosition(const QRect& anchor, const QPoint& pointer, const QSize& size, const QRect& available);

}  // namespace qx
