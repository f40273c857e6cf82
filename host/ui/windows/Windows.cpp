#include "host/ui/windows/Windows.hpp"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "host/core/Strings.hpp"
#include "host/ui/theme/Keys.hpp"
#include "host/ui/views/ApprovalView.hpp"
#include "host/ui/views/FirstRunView.hpp"
#include "host/ui/views/HostCheckView.hpp"
#include "host/ui/views/HostPanel.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

namespace {

constexpr Qt::WindowFlags titled =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// Calls back when the window is shown, hidden or loses activation.
class WindowHooks : public QObject {
 public:
  std::function<void()> shown, hidden, deactivated;
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        if (shown) shown();
        break;
      case QEvent::Hide:
        if (hidden) hidden();
        break;
      case QEvent::WindowDeactivate:
        if (deactivated) deactivated();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }
};

bool readsAnyCheck(HostModel::Property p) {
  for (auto q : HostModel::checkRowsDependsOn)
    if (q == p) return true;
  return false;
}

WindowHooks* hooks(QWidget* w) {
  auto* h = new WindowHooks(w);
  w->installEventFilter(h);
  return h;
}

}  // namespace

// Panel.

PanelWindow::PanelWindow(HostModel& model, Options options)
    : model_(model), options_(std::move(options)), binding_(model) {}

void PanelWindow::make() {
  if (window_) return;
  HostModel& model = model_;
  const Qt::WindowFlags flags = options_.hasTray ? (Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) : titled;
  window_ = new FittedWindow("panel", 360, flags);
  window_->setFrame(options_.hasTray);
  window_->setWindowTitle(qs(model.build().hostAppName()));
  panel_ = new HostPanel(model, options_.now, options_.actions, options_.qr, options_.dates);
  window_->setContent(panel_);
  window_->setOnEscape([this] { hide(); });
  auto* h = hooks(window_);
  h->hidden = [this] { sinceHide_.start(); };
  h->deactivated = [this] {
    if (options_.hasTray && window_->isVisible()) hide();
  };
  QObject::connect(&binding_, &ModelBinding::changed, window_, [this](HostModel::Property p) { panel_->refresh(p); });
}

PanelWindow::~PanelWindow() { delete window_; }

FittedWindow* PanelWindow::window() {
  make();
  return window_;
}

HostPanel* PanelWindow::panel() {
  make();
  return panel_;
}

bool PanelWindow::isVisible() const { return window_ && window_->isVisible(); }

void PanelWindow::place(const QRect& anchor) {
  if (!options_.hasTray) return window_->centre();
  const QPoint pointer = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(anchor.isValid() ? anchor.center() : pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  window_->move(panelPosition(anchor, pointer, window_->size(), avail));
}

void PanelWindow::toggle(const QRect& anchor) {
  make();
  if (window_->isVisible()) return hide();
  // The click that hid the panel (by taking its activation) arrives here right after.
  if (sinceHide_.isValid() && sinceHide_.elapsed() < guardMs) return;
  anchor_ = anchor;
  model_.refreshPermissions();
  panel_->refreshAll();
  window_->refit();
  place(anchor);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void PanelWindow::show() {
  make();
  model_.refreshPermissions();
  panel_->refreshAll();
  window_->refit();
  if (!window_->isVisible()) place(anchor_);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void PanelWindow::hide() {
  if (window_) window_->hide();
}

// Approval.

ApprovalWindow::ApprovalWindow(HostModel& model) : model_(model), binding_(model) {}

FittedWindow* ApprovalWindow::window() {
  if (window_) return window_;
  window_ = new FittedWindow("approval", 380, Qt::Tool | Qt::WindowStaysOnTopHint | titled);
  window_->setAttribute(Qt::WA_ShowWithoutActivating);
  window_->setWindowTitle(qs(model_.build().hostAppName()));
  window_->setOnEscape([this] { close(); });
  QObject::connect(&binding_, &ModelBinding::changed, window_, [this](HostModel::Property p) {
    using P = HostModel::Property;
    if (view_ && window_->isVisible() && (p == P::pairingRequest || p == P::connectRequests)) view_->refresh();
  });
  return window_;
}

ApprovalWindow::~ApprovalWindow() { delete window_; }

void ApprovalWindow::show() {
  auto* view = new ApprovalView(model_, [this] { close(); });
  if (view->choice().kind == ApprovalChoice::Kind::none) {
    view->deleteLater();
    return;
  }
  view_ = view;
  view->setMinimumHeight(220);
  window()->setContent(view);
  window_->centre();
  window_->show();
  window_->raise();
}

void ApprovalWindow::close() {
  if (window_) window_->hide();
}

bool ApprovalWindow::isVisible() const { return window_ && window_->isVisible(); }

// First run.

FirstRunWindow::FirstRunWindow(HostModel& model, QrMaker qr) : model_(model), qr_(std::move(qr)), watch_(model) {}

FirstRunWindow::~FirstRunWindow() { delete window_; }

void FirstRunWindow::showIfNeeded(Defaults& defaults) {
  if (!model_.devices().empty()) return;
  if (defaults.boolean(shownKey).value_or(false)) return;
  // Offered once per user, even if the app quits while it is open.
  defaults.setBoolean(shownKey, true);
  if (!window_) {
    window_ = new FittedWindow("first-run", 702, titled);
    window_->setWindowTitle(qs(model_.build().hostAppName()));
    window_->setOnEscape([this] { close(); });
    auto* h = hooks(window_);
    h->shown = [this] { watch_.set(true); };
    h->hidden = [this] { watch_.set(false); };
    binding_ = std::make_unique<ModelBinding>(model_);
    QObject::connect(binding_.get(), &ModelBinding::changed, window_, [this](HostModel::Property) {
      if (view_) view_->refresh();
    });
  }
  auto* view = new FirstRunView(model_, std::nullopt, [this] { close(); }, qr_);
  view_ = view;
  window_->setContent(view);
  window_->centre();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

bool FirstRunWindow::isVisible() const { return window_ && window_->isVisible(); }

void FirstRunWindow::bringToFront() {
  if (!window_) return;
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void FirstRunWindow::close() {
  if (window_) window_->hide();
}

// Connection check.

CheckWindow::CheckWindow(HostModel& model) : model_(model), binding_(model), watch_(model) {}

CheckWindow::~CheckWindow() { delete window_; }

void CheckWindow::show() {
  if (!window_) {
    window_ = new FittedWindow("check", 440, titled);
    window_->setWindowTitle(keyText(std::string(Strings::connectionCheck).c_str()));
    window_->setOnEscape([this] { close(); });
    auto* h = hooks(window_);
    h->shown = [this] { watch_.set(true); };
    h->hidden = [this] { watch_.set(false); };
    QObject::connect(&binding_, &ModelBinding::changed, window_, [this](HostModel::Property p) {
      if (view_ && readsAnyCheck(p)) view_->refresh();
    });
  }
  auto* view = new HostCheckView(model_);
  view_ = view;
  window_->setContent(view);
  window_->centre();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void CheckWindow::close() {
  if (window_) window_->hide();
}

bool CheckWindow::isVisible() const { return window_ && window_->isVisible(); }

}  // namespace qx
