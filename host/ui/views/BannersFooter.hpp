#pragma once
// The panel's lowest section: the update and test-mode banners, the reassurance line, and the
// footer with the connection check and Quit.
#include <QWidget>

#include <functional>

#include "host/core/views/PanelPresentation.hpp"

namespace qx {

class SymbolLabel;
class ThemeButton;

class BannersFooter : public QWidget {
  Q_OBJECT
 public:
  BannersFooter(HostModel& model, std::function<void()> openCheck, std::function<void()> quit, QWidget* parent = nullptr);
  void refresh();
  SymbolLabel* updateBanner() const { return update_; }
  SymbolLabel* testBanner() const { return test_; }
  ThemeButton* checkButton() const { return check_; }
  ThemeButton* updateButton() const { return updateButton_; }

 private:
  HostModel& model_;
  QWidget* updateRow_;
  SymbolLabel* update_;
  ThemeButton* updateButton_;
  SymbolLabel* test_;
  ThemeButton* check_;
};

}  // namespace qx
