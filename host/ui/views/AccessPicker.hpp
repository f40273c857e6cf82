#pragma once
// Who can reach this computer: three tiles, the selected one filled; the outside tile dimmed
// and inert until outside reach can be offered.
#include <QAbstractButton>
#include <QWidget>

#include <vector>

#include "host/core/HostModel.hpp"

namespace qx {

class ThemeText;

class AccessTile : public QAbstractButton {
  Q_OBJECT
 public:
  AccessTile(const QString& text, QWidget* parent = nullptr);
  void setState(bool selected, bool enabled);
  bool selected() const { return selected_; }
  ThemeText* label() const { return label_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  ThemeText* label_;
  bool selected_ = false;
  bool keyboardFocus_ = false;
};

class AccessPicker : public QWidget {
  Q_OBJECT
 public:
  AccessPicker(HostModel& model, QWidget* parent = nullptr);
  void refresh();
  const std::vector<AccessTile*>& tiles() const { return tiles_; }
  ThemeText* note() const { return note_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  HostModel& model_;
  std::vector<AccessTile*> tiles_;
  ThemeText* note_;
  QWidget* track_;
};

}  // namespace qx
