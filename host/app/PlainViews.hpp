#pragma once
// Plain stand-in windows until the real views land: the panel, the approval question and the
// connection check as simple widgets over the model. The first-run window is not offered.
#include <memory>

#include <QPointer>
#include <QWidget>

#include "host/app/Views.hpp"

namespace qx {

class PlainViews : public Views {
 public:
  explicit PlainViews(ViewContext context);
  ~PlainViews() override;

  void panelToggle(const QRect& anchor) override;
  void panelShow() override;
  void approvalShow() override;
  void firstRunShowIfNeeded() override {}
  bool firstRunIsVisible() const override { return false; }
  void firstRunToFront() override {}
  void checkShow() override;
  QIcon trayIcon(bool live) const override;
  QString trayText(bool live) const override;

  QWidget* panel() const { return panel_.get(); }
  QWidget* approval() const { return approval_.get(); }
  QWidget* check() const { return check_.get(); }

 private:
  void scheduleRefresh();
  void refresh();
  void fillPanel(QWidget* content);
  // False when there is nothing left to ask.
  bool fillApproval(QWidget* content);
  void fillCheck(QWidget* content);

  ViewContext context_;
  std::unique_ptr<QWidget> panel_;
  std::unique_ptr<QWidget> approval_;
  std::unique_ptr<QWidget> check_;
  HostModel::Subscription subscription_;
  bool refreshQueued_ = false;
  bool watching_ = false;  // the check window watches the permissions while it is shown
  std::unique_ptr<QObject> checkHidden_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qx
