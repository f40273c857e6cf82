#include "host/app/PlainViews.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "host/core/CheckRow.hpp"
#include "host/core/Strings.hpp"
#include "host/platform/QrImage.hpp"

namespace qx {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
QString key(std::string_view text) { return q(Strings::text(text)); }

// Names and other outside text are shown as they are: never as markup.
QLabel* label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setText(text);
  return l;
}

QPushButton* button(const QString& text, QWidget* parent, std::function<void()> run) {
  auto* b = new QPushButton(text, parent);
  QObject::connect(b, &QPushButton::clicked, [run = std::move(run)] { run(); });
  return b;
}

// The pairing question with its two answers, for the request's own id.
void addPairingQuestion(HostModel& m, const HostModel::PairingRequest& request, QVBoxLayout* layout, QWidget* content) {
  const std::uint32_t id = request.id;
  layout->addWidget(label(q(Strings::format("Let \u201C%@\u201D in?", {request.name})), content));
  auto* row = new QHBoxLayout();
  row->addWidget(button(key("Let in"), content, [&m, id] { m.answerPairing(id, true); }));
  row->addWidget(button(key("Don't allow"), content, [&m, id] { m.answerPairing(id, false); }));
  layout->addLayout(row);
}

// A device's connect question with its two answers.
void addConnectQuestion(HostModel& m, const PairedDevice& device, QVBoxLayout* layout, QWidget* content) {
  layout->addWidget(label(q(Strings::format("\u201C%@\u201D wants to connect.", {device.name})), content));
  auto* row = new QHBoxLayout();
  row->addWidget(button(key("Allow"), content, [&m, device] { m.answerConnect(device, true); }));
  row->addWidget(button(key("Don't allow"), content, [&m, device] { m.answerConnect(device, false); }));
  layout->addLayout(row);
}

// A window whose content is replaced on every refresh; closing only hides it.
std::unique_ptr<QWidget> makeWindow(const QString& title) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(title);
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(12, 12, 12, 12);
  return window;
}

QWidget* freshContent(QWidget* window) {
  auto* layout = window->layout();
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  auto* content = new QWidget(window);
  new QVBoxLayout(content);
  layout->addWidget(content);
  return content;
}

// Runs onHide when the watched window is hidden or closed.
class HideWatcher : public QObject {
 public:
  explicit HideWatcher(std::function<void()> onHide) : onHide_(std::move(onHide)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) onHide_();
    return false;
  }

 private:
  std::function<void()> onHide_;
};

}  // namespace

PlainViews::PlainViews(ViewContext context) : context_(std::move(context)) {
  const QString name = q(context_.build->hostAppName());
  panel_ = makeWindow(name);
  approval_ = makeWindow(name);
  approval_->setWindowFlag(Qt::WindowStaysOnTopHint);
  check_ = makeWindow(key(Strings::connectionCheck));
  checkHidden_ = std::make_unique<HideWatcher>([this] {
    if (!watching_) return;
    watching_ = false;
    context_.model->watchPermissions(false);
  });
  check_->installEventFilter(checkHidden_.get());
  subscription_ = context_.model->observe([this](HostModel::Property) { scheduleRefresh(); });
}

PlainViews::~PlainViews() {
  subscription_.reset();
  check_->removeEventFilter(checkHidden_.get());
  if (watching_) context_.model->watchPermissions(false);
}

void PlainViews::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  // Later, so that a button's own click never deletes the button under it.
  std::weak_ptr<int> alive = alive_;
  QTimer::singleShot(0, panel_.get(), [this, alive] {
    if (alive.expired()) return;
    refreshQueued_ = false;
    refresh();
  });
}

void PlainViews::refresh() {
  if (panel_->isVisible()) fillPanel(freshContent(panel_.get()));
  if (approval_->isVisible() && !fillApproval(freshContent(approval_.get()))) approval_->hide();
  if (check_->isVisible()) fillCheck(freshContent(check_.get()));
}

void PlainViews::panelToggle(const QRect& anchor) {
  if (panel_->isVisible()) {
    panel_->hide();
    return;
  }
  panelShow();
  if (!anchor.isEmpty()) panel_->move(anchor.bottomLeft());
}

void PlainViews::panelShow() {
  context_.model->refreshPermissions();
  fillPanel(freshContent(panel_.get()));
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
}

void PlainViews::approvalShow() {
  if (!fillApproval(freshContent(approval_.get()))) return;
  approval_->adjustSize();
  if (auto* screen = QGuiApplication::primaryScreen()) {
    approval_->move(screen->availableGeometry().center() - approval_->rect().center());
  }
  approval_->show();
  approval_->raise();
}

void PlainViews::checkShow() {
  if (!watching_) {
    watching_ = true;
    context_.model->watchPermissions(true);
  }
  fillCheck(freshContent(check_.get()));
  check_->show();
  check_->raise();
  check_->activateWindow();
}

QIcon PlainViews::trayIcon(bool live) const {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(live ? QColor(19, 40, 107) : QColor(128, 128, 128));
  painter.drawEllipse(4, 4, 24, 24);
  return QIcon(pixmap);
}

QString PlainViews::trayText(bool live) const {
  return live ? key(Strings::someoneIsConnected) : q(context_.build->hostAppName());
}

void PlainViews::fillPanel(QWidget* content) {
  HostModel& m = *context_.model;
  auto* layout = static_cast<QVBoxLayout*>(content->layout());
  layout->addWidget(label(q(m.service().name()), content));

  auto* group = new QButtonGroup(content);
  const std::pair<HostService::Access, std::string_view> choices[] = {
      {HostService::Access::off, "Nobody"},
      {HostService::Access::home, "Home network only"},
      {HostService::Access::outside, "Home network and outside"}};
  for (const auto& [access, text] : choices) {
    if (access == HostService::Access::outside && !m.outsideReady()) continue;
    auto* radio = new QRadioButton(key(text), content);
    radio->setChecked(m.access() == access);
    group->addButton(radio);
    QObject::connect(radio, &QRadioButton::clicked, [&m, access] { m.chooseAccess(access); });
    layout->addWidget(radio);
  }
  auto* ask = new QCheckBox(key("Ask before a known device connects"), content);
  ask->setChecked(m.askFirst());
  QObject::connect(ask, &QCheckBox::toggled, [&m](bool on) { m.setAskFirst(on); });
  layout->addWidget(ask);
  auto* awake = new QCheckBox(key("Keep this Mac awake while plugged in"), content);
  awake->setChecked(m.keepAwake());
  QObject::connect(awake, &QCheckBox::toggled, [&m](bool on) { m.setKeepAwake(on); });
  layout->addWidget(awake);

  for (const auto& visitor : m.visitors()) {
    layout->addWidget(label(q(Strings::format(visitor.linkLost ? "%@ (link lost)" : "%@ is connected",
                                              {visitor.device.name})),
                            content));
  }
  if (const auto& request = m.pairingRequest()) addPairingQuestion(m, *request, layout, content);
  for (const auto& device : m.connectRequests()) addConnectQuestion(m, device, layout, content);
  if (const auto& code = m.code()) {
    layout->addWidget(label(q(code->code()), content));
    if (auto image = qrImage(code->url())) {
      auto* picture = new QLabel(content);
      picture->setPixmap(QPixmap::fromImage(image->scaled(image->width() * 4, image->height() * 4)));
      layout->addWidget(picture);
    }
    auto* row = new QHBoxLayout();
    row->addWidget(button(key("Copy link"), content, [&m] { m.copyLink(); }));
    row->addWidget(button(key("Cancel"), content, [&m] { m.cancelPairing(); }));
    layout->addLayout(row);
  } else if (m.access() != HostService::Access::off) {
    if (m.codeExpired()) layout->addWidget(label(key("Code expired."), content));
    layout->addWidget(button(key("Let a new device in"), content, [&m] { m.startPairing(); }));
  }
  for (const auto& device : m.devices()) layout->addWidget(label(q(device.name), content));
  layout->addWidget(button(key(Strings::connectionCheck), content, [this] { checkShow(); }));
  layout->addWidget(button(key(Strings::quit), content, [this] {
    if (context_.quit) context_.quit();
  }));
}

bool PlainViews::fillApproval(QWidget* content) {
  HostModel& m = *context_.model;
  auto* layout = static_cast<QVBoxLayout*>(content->layout());
  if (const auto& request = m.pairingRequest()) {
    addPairingQuestion(m, *request, layout, content);
    return true;
  }
  if (!m.connectRequests().empty()) {
    addConnectQuestion(m, m.connectRequests().front(), layout, content);
    return true;
  }
  return false;
}

void PlainViews::fillCheck(QWidget* content) {
  HostModel& m = *context_.model;
  auto* layout = static_cast<QVBoxLayout*>(content->layout());
  layout->addWidget(label(q(m.service().name()), content));
  for (const auto& row : m.checkRows()) {
    layout->addWidget(label(q(std::string(name(row.status))) + "  " + q(CheckRow::title(row.fact)), content));
    if (auto detail = CheckRow::detail(row.fact, context_.build->hostAppName())) layout->addWidget(label(q(*detail), content));
    if (auto action = CheckRow::action(row.fact, m)) {
      layout->addWidget(button(q(action->label), content, action->run));
    }
  }
}

}  // namespace qx
