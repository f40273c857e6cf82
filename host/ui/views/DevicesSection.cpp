#include "host/ui/views/DevicesSection.hpp"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include "host/ui/marks/Eyebrow.hpp"
#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

namespace {

// Paints paper from clear to opaque over the list's lowest 22 points; clicks pass through.
class Fade : public QWidget {
 public:
  explicit Fade(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, Theme::instance().color(ColorName::paper, 0));
    g.setColorAt(1, Theme::instance().color(ColorName::paper, 1));
    p.fillRect(rect(), g);
  }
};

class Confirmation : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::instance().color(ColorName::paperShade));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
  }
};

// Keeps the list 119 high with its fade laid over the viewport's bottom.
class FadingScroll : public QScrollArea {
 public:
  explicit FadingScroll(QWidget* parent) : QScrollArea(parent) {}
  QWidget* fade = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    if (fade) fade->setGeometry(0, viewport()->height() - 22, viewport()->width(), 22);
  }
};

}  // namespace

DevicesView::DevicesView(HostModel& model, Removing removing, SetRemoving setRemoving, DateContext dates, QWidget* parent)
    : QWidget(parent), model_(model), removing_(std::move(removing)), setRemoving_(std::move(setRemoving)), dates_(std::move(dates)) {
  const auto look = devicesSection(model, removing_(), dates_);
  auto* v = column(this, 8);
  auto* header = row(6);
  header->addWidget(new Eyebrow(qs(look.eyebrow.plain), this));
  count_ = new Eyebrow(QString(), this);
  header->addWidget(count_);
  header->addStretch(1);
  v->addLayout(header);
  empty_ = new ThemeText(QString(), TextStyle{13, Weight::regular}, ColorName::inkMuted, this);
  v->addWidget(empty_);
  body_ = new QWidget(this);
  auto* bodyLayout = column(body_, 0);
  list_ = nullptr;
  auto* scroll = new FadingScroll(body_);
  scroll_ = scroll;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setFixedHeight(119);
  scroll_->viewport()->setAutoFillBackground(false);
  fade_ = new Fade(scroll_->viewport());
  scroll->fade = fade_;
  bodyLayout->addWidget(scroll_);
  v->addWidget(body_);
  refresh();
}

ThemeButton* DevicesView::removeButton(const std::string& id) const {
  return findChild<ThemeButton*>(qs("remove-" + id));
}

QWidget* DevicesView::makeRow(const DeviceRow& r, QWidget* parent) {
  if (r.confirming) {
    auto* box = new Confirmation(parent);
    auto* v = column(box, 8, QMargins(10, 10, 10, 10));
    v->addWidget(makeText(r.confirmation, TextStyle{13, Weight::semibold}, ColorName::ink, box));
    auto* buttons = row(8);
    cancel_ = new ThemeButton(qs(r.cancel.plain), LinkButtonStyle::make(), QString(), box);
    cancel_->setObjectName("cancel-remove");
    confirm_ = new ThemeButton(qs(r.remove.plain), FilledButtonStyle::make(ColorName::danger, 32, true), QString(), box);
    confirm_->setObjectName("remove");
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(confirm_);
    v->addLayout(buttons);
    const std::string id = r.id;
    connect(cancel_, &QAbstractButton::clicked, this, [this] { setRemoving_(std::nullopt); });
    connect(confirm_, &QAbstractButton::clicked, this, [this, id] {
      model_.forget(id);
      setRemoving_(std::nullopt);
    });
    return box;
  }
  auto* w = new QWidget(parent);
  w->setMinimumHeight(26);
  w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  auto* symbol = new Symbol(qs(r.symbol), 15, ColorName::cobaltInk, w);
  symbol->setFrameWidth(20);
  symbol->setFixedWidth(20);
  h->addWidget(symbol);
  auto* name = makeText(r.name, TextStyle{13, Weight::regular}, ColorName::ink, w);
  name->setMaxLines(1);
  name->setObjectName("device-name");
  h->addWidget(name, 1);
  if (r.status) {
    auto* status = makeText(*r.status, TextStyle{12, Weight::regular}, r.statusColor, w);
    status->setNeverShrink(true);
    h->addWidget(status);
  }
  auto* remove = new ThemeButton(QString(), LinkButtonStyle::make(), "xmark.circle.fill", w);
  remove->setSymbolColor(ColorName::inkMuted);
  remove->setAccessibleName(qs(r.removeName.plain));
  remove->setObjectName(qs("remove-" + r.id));
  const std::string id = r.id;
  connect(remove, &QAbstractButton::clicked, this, [this, id] { setRemoving_(id); });
  h->addWidget(remove);
  return w;
}

void DevicesView::rebuildRows(const std::vector<DeviceRow>& rows, bool scrolls) {
  QWidget* focused = QApplication::focusWidget();
  const bool hadFocus = focused && isAncestorOf(focused);
  auto* fresh = new QWidget;
  auto* v = column(fresh, 8, QMargins(0, 0, 0, scrolls ? 16 : 0));
  cancel_ = confirm_ = nullptr;
  rowWidgets_.clear();
  rowWidgets_.reserve(rows.size());
  for (const auto& r : rows) {
    QWidget* w = makeRow(r, fresh);
    v->addWidget(w);
    rowWidgets_.push_back(w);
  }
  // Spare height of the scroll area stays below the last row.
  v->addStretch(1);
  // The old rows go later: a click on one of them may be what led here.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  if (list_) {
    list_->hide();
    list_->deleteLater();
    list_ = nullptr;
  }
  if (scrolls) {
    scroll_->setWidget(fresh);
  } else {
    list_ = fresh;
    static_cast<QVBoxLayout*>(body_->layout())->insertWidget(0, list_);
  }
  fresh->show();
  scroll_->setVisible(scrolls);
  scrolling_ = scrolls;
  // A removal confirmation opens with focus on Cancel; a rebuild that took the focused control
  // gives focus to the first control of what replaced it.
  if (cancel_) {
    cancel_->setFocus(Qt::OtherFocusReason);
  } else if (hadFocus && !rowWidgets_.empty()) {
    if (auto* first = rowWidgets_.front()->findChild<QAbstractButton*>()) first->setFocus(Qt::OtherFocusReason);
  }
}

void DevicesView::refresh() {
  const auto look = devicesSection(model_, removing_(), dates_);
  count_->setVisible(look.count.has_value());
  if (look.count) count_->setText(qs(*look.count));
  empty_->setVisible(look.empty.has_value());
  if (look.empty) setViewText(empty_, *look.empty);
  body_->setVisible(!look.rows.empty());
  rebuilt_ = false;
  if (look.rows != rows_ || scrolling_ != look.scrolls) {
    rebuildRows(look.rows, look.scrolls);
    rows_ = look.rows;
    rebuilt_ = true;
  }
  updateGeometry();
}

}  // namespace qx
