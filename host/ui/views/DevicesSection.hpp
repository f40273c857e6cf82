#pragma once
// The devices let in: a row each with its symbol, name, status and remove button; removal is
// confirmed in place of the row. Four or more scroll in 119 points that fade at the bottom.
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/views/PanelPresentation.hpp"

namespace qx {

class ThemeText;
class ThemeButton;
class Eyebrow;

class DevicesView : public QWidget {
  Q_OBJECT
 public:
  using Removing = std::function<std::optional<std::string>()>;
  using SetRemoving = std::function<void(std::optional<std::string>)>;
  DevicesView(HostModel& model, Removing removing, SetRemoving setRemoving, DateContext dates, QWidget* parent = nullptr);
  void refresh();
  QScrollArea* scrollArea() const { return scroll_; }
  int rowCount() const { return int(rows_.size()); }
  ThemeButton* removeButton(const std::string& id) const;
  ThemeButton* cancelButton() const { return cancel_; }
  ThemeButton* confirmButton() const { return confirm_; }
  bool rebuiltLastTime() const { return rebuilt_; }

 private:
  void rebuildRows(const std::vector<DeviceRow>& rows, bool scrolls);
  QWidget* makeRow(const DeviceRow& row, QWidget* parent);

  HostModel& model_;
  Removing removing_;
  SetRemoving setRemoving_;
  DateContext dates_;
  Eyebrow* count_;
  ThemeText* empty_;
  QWidget* list_ = nullptr;
  QScrollArea* scroll_;
  QWidget* fade_;
  QWidget* body_;
  std::vector<DeviceRow> rows_;
  std::vector<QWidget*> rowWidgets_;
  ThemeButton* cancel_ = nullptr;
  ThemeButton* confirm_ = nullptr;
  bool rebuilt_ = false;
  bool scrolling_ = false;
};

}  // namespace qx
