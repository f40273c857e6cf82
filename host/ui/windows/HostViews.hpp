#pragma once
// The app's windows behind the entry's seam.
#include <memory>

#include "host/app/Views.hpp"
#include "host/ui/windows/Windows.hpp"

namespace qx {

class AppearanceWatcher;

class HostViews : public Views {
 public:
  // qr: the QR picture maker (empty: the code block shows no QR image).
  HostViews(ViewContext context, QrMaker qr);
  ~HostViews() override;

  void panelToggle(const QRect& anchor) override;
  void panelShow() override;
  void approvalShow() override;
  void firstRunShowIfNeeded() override;
  bool firstRunIsVisible() const override;
  void firstRunToFront() override;
  void checkShow() override;
  QIcon trayIcon(bool live) const override;
  QString trayText(bool live) const override;

  PanelWindow& panel() { return *panel_; }
  ApprovalWindow& approval() { return *approval_; }
  FirstRunWindow& firstRun() { return *firstRun_; }
  CheckWindow& check() { return *check_; }

 private:
  ViewContext context_;
  std::unique_ptr<CheckWindow> check_;
  std::unique_ptr<PanelWindow> panel_;
  std::unique_ptr<ApprovalWindow> approval_;
  std::unique_ptr<FirstRunWindow> firstRun_;
};

std::unique_ptr<Views> makeHostViews(ViewContext context, QrMaker qr = {});

}  // namespace qx
