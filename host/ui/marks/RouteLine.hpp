/*
 * Declares a widget whose height follows from its width, since its text wraps up to a line limit;
 * the dot's size and the text's indent come from the two constants.
 */
#pragma once
// A coloured dot resting on the first baseline of a line of muted text.
#include <QWidget>

#include "host/core/views/MarkLooks.hpp"

namespace qx {

class ThemeText;

class RouteLine : public QWidget {
  Q_OBJECT
 public:
  RouteLine(RouteState state, const QString& text, int lines, QWidget* parent = nullptr);
  void set(RouteState state, const QString& text, int lines);
  RouteState state() const { return state_; }
  ThemeText* label() const { return text_; }
  QRectF dotRect() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr double dot = 8;
  static constexpr int spacing = 7;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  RouteState state_;
  // Created with this widget as parent, so Qt deletes it.
  ThemeText* text_;
};

}  // namespace qx
