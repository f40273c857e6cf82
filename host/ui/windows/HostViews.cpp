/*
 * Owns the app's four windows and passes the entry's calls on to them. They are all created up
 * front on one model, so a show call only has to reach an existing window.
 */
#include "host/ui/windows/HostViews.hpp"

#include "host/core/Strings.hpp"
#include "host/ui/drawings/MenuBarImage.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

HostViews::HostViews(ViewContext context, QrMaker qr) : context_(std::move(context)) {
  // The parameter was moved into context_, so the member is read from here on; its model pointer
  // must not be null.
  HostModel& model = *context_.model;
  check_ = std::make_unique<CheckWindow>(model);
  PanelWindow::Options options;
  options.hasTray = context_.hasTray;
  // check_ is declared before panel_ and so destroyed after it, which keeps the window this action
  // uses alive as long as the panel.
  options.actions.openCheck = [this] { check_->show(); };
  options.actions.quit = context_.quit;
  // Copied, not moved, because the first-run window needs the same maker below.
  options.qr = qr;
  panel_ = std::make_unique<PanelWindow>(model, std::move(options));
  approval_ = std::make_unique<ApprovalWindow>(model);
  firstRun_ = std::make_unique<FirstRunWindow>(model, qr);
}

HostViews::~HostViews() = default;

void HostViews::panelToggle(const QRect& anchor) { panel_->toggle(anchor); }
void HostViews::panelShow() { panel_->show(); }
void HostViews::approvalShow() { approval_->show(); }
void HostViews::firstRunShowIfNeeded() { firstRun_->showIfNeeded(*context_.defaults); }
bool HostViews::firstRunIsVisible() const { return firstRun_->isVisible(); }
void HostViews::firstRunToFront() { firstRun_->bringToFront(); }
void HostViews::checkShow() { check_->show(); }

QIcon HostViews::trayIcon(bool live) const { return MenuBarImage::icon(live, Theme::instance().appearance()); }

QString HostViews::trayText(bool live) const {
  return live ? qs(Strings::text(Strings::someoneIsConnected)) : qs(context_.model->build().hostAppName());
}

std::unique_ptr<Views> makeHostViews(ViewContext context, QrMaker qr) {
  return std::make_unique<HostViews>(std::move(context), std::move(qr));
}

}  // namespace qx
