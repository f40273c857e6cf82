/*
 * Sizes a window to its content and the screen, moves keyboard focus in reading order, and works
 * out where the panel goes. setContent installs the view and calls refit, which measures it,
 * decides on scroll bars and fixes the window's size. Later layout requests from the view reach
 * eventFilter, which queues another refit, so the window follows its content. Completed refits and
 * focus moves inside the content are recorded in the UI map.
 */
#include "host/ui/windows/ScreenFit.hpp"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "host/ui/theme/Theme.hpp"
#include "host/ui/windows/UiMap.hpp"

namespace qx {

FittedWindow::FittedWindow(const QString& mapName, int contentWidth, Qt::WindowFlags flags, QWidget* parent)
    : QWidget(parent, flags), mapName_(mapName), width_(contentWidth) {
  setObjectName(mapName);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  layout->addWidget(scroll_);
  // The style draws scroll bars from the palette, which knows nothing of the dark look.
  auto tint = [this] {
    const Theme& t = Theme::instance();
    for (QScrollBar* bar : {scroll_->verticalScrollBar(), scroll_->horizontalScrollBar()}) {
      QPalette pal = bar->palette();
      for (auto role : {QPalette::Window, QPalette::Base}) pal.setColor(role, t.color(ColorName::paper));
      pal.setColor(QPalette::Button, t.color(ColorName::paperTint));
      for (auto role : {QPalette::Mid, QPalette::Dark, QPalette::Shadow}) pal.setColor(role, t.color(ColorName::hairline));
      for (auto role : {QPalette::WindowText, QPalette::ButtonText}) pal.setColor(role, t.color(ColorName::inkMuted));
      pal.setColor(QPalette::Light, t.color(ColorName::paperTint));
      bar->setPalette(pal);
    }
  };
  tint();
  // The palettes hold plain colours, not roles, so they are set again when the appearance changes.
  connect(&Theme::instance(), &Theme::appearanceChanged, this, tint);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // A control reached by the keyboard is scrolled into view, in a list's own scroll area first.
    if (!now || !content_ || !content_->isAncestorOf(now)) return;
    for (QWidget* w = now->parentWidget(); w && w != this; w = w->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(w)) area->ensureWidgetVisible(now, 8, 8);
    UiMap::record(this);  // the map says where focus is
  });
}

void FittedWindow::setContent(QWidget* content) {
  if (content_) {
    content_->removeEventFilter(this);
    // takeWidget gives the old view back; otherwise setWidget would delete it at once, even while
    // one of its own signals is still being handled.
    QWidget* old = scroll_->takeWidget();
    if (old) {
      old->hide();
      old->deleteLater();
    }
  }
  content_ = content;
  content->setFixedWidth(width_);
  scroll_->setWidget(content);
  // The scroll area fills its widget with the style's window colour; the ground is the window's paper.
  content->setAutoFillBackground(false);
  content->installEventFilter(this);
  refit();
}

int FittedWindow::contentHeight() const {
  if (!content_) return 0;
  QLayout* l = content_->layout();
  if (!l) return content_->sizeHint().height();
  // Applies pending layout changes first, so the height is not read from a stale arrangement.
  l->activate();
  return l->hasHeightForWidth() ? l->totalHeightForWidth(width_) : l->totalSizeHint().height();
}

QRect FittedWindow::availableGeometry() const {
  QScreen* screen = this->screen();
  if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

void FittedWindow::refit() {
  // Setting sizes below can set off events that lead back here; the flag ends such a nested call.
  if (fitting_ || !content_) return;
  fitting_ = true;
  const QRect avail = availableGeometry();
  const int frame = frame_ ? 2 : 0;
  const int maxH = std::max(100, avail.height() - 2 * screenMargin);
  const int h = contentHeight();
  const int maxW = std::max(100, avail.width() - 2 * screenMargin);
  // A screen narrower than the content scrolls sideways too, so no control is out of reach.
  const bool narrow = width_ + frame > maxW;
  const int hbar = narrow ? scroll_->horizontalScrollBar()->sizeHint().height() : 0;
  // The horizontal bar takes height too, so it counts towards the limit. With 1280 by 800
  // available maxH is 768: a framed view 360 wide and 900 tall needs 902, so it scrolls, and with
  // a bar 14 wide the window becomes 376 by 768.
  const bool scrolls = h + frame + hbar > maxH;
  // The view keeps its full height even when the window is shorter; the difference is what
  // scrolls.
  content_->setFixedHeight(h);
  const int bar = scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
  static_cast<QVBoxLayout*>(layout())->setContentsMargins(frame / 2, frame / 2, frame / 2, frame / 2);
  setFixedSize(std::min(width_ + bar + frame, maxW), std::min(h + frame + hbar, maxH));
  // Grown while shown: pulled back inside the screen (the panel's own placement runs after).
  if (isVisible() && !avail.contains(geometry())) {
    const QRect g = geometry();
    // right() and bottom() name the last pixel inside, hence the + 1. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp does not allow.
    move(std::clamp(g.x(), avail.left(), std::max(avail.left(), avail.right() + 1 - g.width())),
         std::clamp(g.y(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - g.height())));
  }
  fitting_ = false;
  UiMap::record(this);
}

void FittedWindow::centre() {
  const QRect avail = availableGeometry();
  move(avail.center() - QPoint(width() / 2, height() / 2));
}

bool FittedWindow::eventFilter(QObject* watched, QEvent* event) {
  // Waits for the event loop, so the resize does not happen inside the layout's own event; the
  // call is dropped if the window is destroyed first.
  if (watched == content_ && event->type() == QEvent::LayoutRequest) QTimer::singleShot(0, this, [this] { refit(); });
  return QWidget::eventFilter(watched, event);
}

void FittedWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::instance().color(ColorName::paper));
  if (frame_) {
    p.setPen(QPen(Theme::instance().color(ColorName::hairline), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

void FittedWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && onEscape_) {
    onEscape_();
    return;
  }
  QWidget::keyPressEvent(event);
}

namespace {

// Controls Tab reaches under w, in reading order: each container's children grouped into rows
// (vertical extents that overlap), rows top to bottom, a row left to right, depth first. The
// focus chain itself follows creation order, which rebuilt sections would leave at its end.
void tabStops(QWidget* w, std::vector<QWidget*>& out) {
  std::vector<QWidget*> kids;
  for (QObject* o : w->children()) {
    auto* kid = qobject_cast<QWidget*>(o);
    if (!kid || kid->isWindow() || kid->isHidden() || qobject_cast<QScrollBar*>(kid)) continue;
    kids.push_back(kid);
  }
  std::stable_sort(kids.begin(), kids.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  for (std::size_t start = 0; start < kids.size();) {
    std::size_t end = start + 1;
    // A row grows with its members: extents 0 to 20, 10 to 30 and 25 to 40 make one row, since the
    // second moves bottom to 30 and the third starts above that.
    int bottom = kids[start]->geometry().bottom();
    while (end < kids.size() && kids[end]->y() <= bottom) bottom = std::max(bottom, kids[end++]->geometry().bottom());
    std::stable_sort(kids.begin() + std::ptrdiff_t(start), kids.begin() + std::ptrdiff_t(end),
                     [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    start = end;
  }
  for (QWidget* kid : kids) {
    // A scroll area is not a stop itself, but its children are still visited.
    const bool area = qobject_cast<QAbstractScrollArea*>(kid) != nullptr;
    if (!area && kid->isEnabled() && (kid->focusPolicy() & Qt::TabFocus) && !kid->focusProxy()) out.push_back(kid);
    tabStops(kid, out);
  }
}

}  // namespace

bool FittedWindow::focusNextPrevChild(bool next) {
  std::vector<QWidget*> stops;
  tabStops(this, stops);
  if (stops.empty()) return false;
  const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
  const int n = int(stops.size());
  // With focus outside the stops, -1 or n makes the step land on the first or the last one. The
  // modulo below wraps at both ends: with 5 stops, back from 0 gives 4.
  int i = at == stops.end() ? (next ? -1 : n) : int(at - stops.begin());
  i = ((next ? i + 1 : i - 1) % n + n) % n;
  stops[std::size_t(i)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

QPoint panelPosition(const QRect& anchor, const QPoint& pointer, const QSize& size, const QRect& available) {
  const bool hasAnchor = anchor.isValid() && !anchor.isEmpty();
  const QPoint point = hasAnchor ? QPoint(anchor.center().x(), anchor.bottom() + 1) : pointer;
  // Example: an area 1280 by 776 starting at (0, 24), a 24 by 24 anchor at (1200, 0) and a panel
  // 360 by 500. The anchor's centre x is 1211, so x starts at 1031 and is clamped to 920. The
  // anchor is in the upper half, so y is just under it, 24.
  const bool lower = (hasAnchor ? anchor.center().y() : point.y()) > available.center().y();
  int x = point.x() - size.width() / 2;
  int y = lower ? (hasAnchor ? anchor.top() : point.y()) - size.height() : point.y();
  x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
  y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
  return QPoint(x, y);
}

}  // namespace qx
