#include "host/ui/windows/ScreenFit.hpp"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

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
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  layout->addWidget(scroll_);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // A control reached by the keyboard is scrolled into view.
    if (now && content_ && content_->isAncestorOf(now)) scroll_->ensureWidgetVisible(now, 8, 8);
  });
}

void FittedWindow::setContent(QWidget* content) {
  if (content_) {
    content_->removeEventFilter(this);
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
  if (fitting_ || !content_) return;
  fitting_ = true;
  const QRect avail = availableGeometry();
  const int frame = frame_ ? 2 : 0;
  const int maxH = std::max(100, avail.height() - 2 * screenMargin);
  const int h = contentHeight();
  const bool scrolls = h + frame > maxH;
  content_->setFixedHeight(h);
  const int bar = scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
  const int maxW = std::max(100, avail.width() - 2 * screenMargin);
  static_cast<QVBoxLayout*>(layout())->setContentsMargins(frame / 2, frame / 2, frame / 2, frame / 2);
  setFixedSize(std::min(width_ + bar + frame, maxW), std::min(h + frame, maxH));
  fitting_ = false;
  UiMap::record(this);
}

void FittedWindow::centre() {
  const QRect avail = availableGeometry();
  move(avail.center() - QPoint(width() / 2, height() / 2));
}

bool FittedWindow::eventFilter(QObject* watched, QEvent* event) {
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

bool FittedWindow::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

QPoint panelPosition(const QRect& anchor, const QPoint& pointer, const QSize& size, const QRect& available) {
  const bool hasAnchor = anchor.isValid() && !anchor.isEmpty();
  const QPoint point = hasAnchor ? QPoint(anchor.center().x(), anchor.bottom() + 1) : pointer;
  const bool lower = (hasAnchor ? anchor.center().y() : point.y()) > available.center().y();
  int x = point.x() - size.width() / 2;
  int y = lower ? (hasAnchor ? anchor.top() : point.y()) - size.height() : point.y();
  x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
  y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
  return QPoint(x, y);
}

}  // namespace qx
