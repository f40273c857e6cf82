#include "host/ui/views/AccessPicker.hpp"

#include <QKeyEvent>
#include <QPainter>

#include "host/core/views/PanelPresentation.hpp"
#include "host/ui/marks/Eyebrow.hpp"
#include "host/ui/theme/Accessibility.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

namespace {
constexpr int padX = 6;

// The tiles' track: a paperTint capsule with a faint inkMuted edge.
class Track : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::instance();
    p.setPen(Qt::NoPen);
    p.setBrush(t.color(ColorName::paperTint));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    p.setPen(QPen(t.color(ColorName::inkMuted, 0.55), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
  }
};
}  // namespace

AccessTile::AccessTile(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  // Before setText: its change notice makes and keeps the accessible form, which reads the mark.
  markSelectable(this, false);
  setText(text);
  setAccessibleName(text);
  setFocusPolicy(Qt::StrongFocus);
  label_ = new ThemeText(text, TextStyle{12, Weight::semibold}, ColorName::cobaltInk, this);
  label_->setMaxLines(2);
  label_->setCentered(true);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void AccessTile::setState(bool selected, bool enabled) {
  selected_ = selected;
  markSelectable(this, selected);
  setEnabled(enabled);
  label_->setColor(selected ? ColorName::onCobalt : ColorName::cobaltInk);
  label_->setOpacity(enabled ? 1 : 0.45);
  update();
}

int AccessTile::heightForWidth(int width) const {
  return std::max(40, label_->heightForWidth(std::max(1, width - 2 * padX)));
}

QSize AccessTile::sizeHint() const { return QSize(80, heightForWidth(80)); }
QSize AccessTile::minimumSizeHint() const { return QSize(40, 40); }

void AccessTile::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  const int w = std::max(1, width() - 2 * padX);
  const int h = label_->heightForWidth(w);
  label_->setGeometry(padX, (height() - h) / 2, w, h);
}

void AccessTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (selected_) {
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::instance().color(ColorName::cobalt, isEnabled() ? 1 : 0.45));
    p.drawRoundedRect(QRectF(rect()), 9, 9);
  }
  if (keyboardFocus_ && hasFocus()) paintFocusRing(p, QRectF(rect()), 9);
}

void AccessTile::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
    event->ignore();  // the picker moves among its tiles
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void AccessTile::focusInEvent(QFocusEvent* event) {
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                   event->reason() == Qt::OtherFocusReason;
  QAbstractButton::focusInEvent(event);
}

void AccessTile::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
}

AccessPicker::AccessPicker(HostModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  const Picker look = accessPicker(model);
  setAccessibleName(qs(look.eyebrow.plain));
  setObjectName("access-picker");
  auto* v = column(this, 8);
  v->addWidget(new Eyebrow(qs(look.eyebrow.plain), this), 0, Qt::AlignLeft);
  track_ = new Track(this);
  auto* tiles = new QHBoxLayout(track_);
  tiles->setContentsMargins(3, 3, 3, 3);
  tiles->setSpacing(4);
  for (const auto& t : look.tiles) {
    auto* tile = new AccessTile(qs(t.text.plain), track_);
    tile->setObjectName(qs(t.objectName));
    const auto value = t.value;
    connect(tile, &QAbstractButton::clicked, this, [this, value] {
      // Choosing the selected tile does nothing; the model decides the rest.
      if (model_.access() != value) model_.chooseAccess(value);
    });
    tiles->addWidget(tile, 1);
    tiles_.push_back(tile);
  }
  v->addWidget(track_);
  note_ = new ThemeText(QString(), TextStyle{11.5, Weight::regular}, ColorName::inkMuted, this);
  v->addWidget(note_);
  refresh();
}

void AccessPicker::refresh() {
  const Picker look = accessPicker(model_);
  for (std::size_t i = 0; i < tiles_.size() && i < look.tiles.size(); ++i)
    tiles_[i]->setState(look.tiles[i].selected, look.tiles[i].enabled);
  note_->setVisible(look.note.has_value());
  if (look.note) setViewText(note_, *look.note);
}

void AccessPicker::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) return QWidget::keyPressEvent(event);
  int current = -1;
  for (std::size_t i = 0; i < tiles_.size(); ++i)
    if (tiles_[i]->hasFocus()) current = int(i);
  if (current < 0) return;
  const int step = event->key() == Qt::Key_Right ? 1 : -1;
  for (int i = current + step; i >= 0 && i < int(tiles_.size()); i += step)
    if (tiles_[std::size_t(i)]->isEnabled()) {
      tiles_[std::size_t(i)]->setFocus(Qt::OtherFocusReason);
      break;
    }
}

}  // namespace qx
