#pragma once
// One permission as a card (full or compact) with its state chip and, where the user still has
// something to do, the way to the pane.
#include <QWidget>

#include "host/core/views/FirstRunPresentation.hpp"

namespace qx {

class ThemeButton;
class ThemeText;
class Symbol;

class StateChip : public QWidget {
  Q_OBJECT
 public:
  explicit StateChip(const StateChipLook& look, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  ThemeText* text() const { return text_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  Symbol* symbol_;
  ThemeText* text_;
};

class PermissionCard : public QWidget {
  Q_OBJECT
 public:
  PermissionCard(const PermissionCardLook& look, UrlOpener& opener, QWidget* parent = nullptr);
  const PermissionCardLook& look() const { return look_; }
  ThemeButton* button() const { return button_; }
  ThemeText* title() const { return title_; }
  StateChip* chip() const { return chip_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PermissionCardLook look_;
  StateChip* chip_ = nullptr;
  ThemeButton* button_ = nullptr;
  ThemeText* title_ = nullptr;
};

}  // namespace qx
