/*
 * Shows an open pairing code with its QR image, and counts down while it is visible. refresh()
 * re-reads the code and the link and makes a new image only when needed; tick() touches the
 * countdown text alone. The timer is set up in the constructor but runs only between showEvent()
 * and hideEvent(), so a hidden block does no work each second. The instructions and button labels
 * are read once, when the block is built.
 */
#include "host/ui/views/PairingCodeBlock.hpp"

#include <QPainter>

#include "host/core/views/PanelPresentation.hpp"
#include "host/ui/marks/CodeText.hpp"
#include "host/ui/marks/Eyebrow.hpp"
#include "host/ui/theme/Keys.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

QrView::QrView(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
  // 116 is the 104 of the image plus a white margin of 6 on each side; paintEvent() uses the same
  // numbers.
  setFixedSize(116, 116);
  setAccessibleName(keyText("The pairing code as a QR code"));
}

void QrView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // White in both appearances, so every reader can scan it.
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::toQColor(Palette::white));
  p.drawRoundedRect(QRectF(rect()), 8, 8);
  p.setPen(QPen(Theme::instance().color(ColorName::hairline), 1));
  p.setBrush(Qt::NoBrush);
  // Moved in by half a pixel so that the 1 wide line falls on whole pixels inside the edge; the
  // radius shrinks from 8 to 7.5 to match.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
  // Smoothing off keeps the modules hard-edged when scaled: an image 26 pixels wide would get 4
  // screen pixels for each of its own.
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawImage(QRect(6, 6, 104, 104), image_);
}

PairingCodeBlock::PairingCodeBlock(HostModel& model, std::optional<Date> now, QrMaker qr, QWidget* parent)
    : QWidget(parent), model_(model), now_(now), qrMaker_(std::move(qr)) {
  const CodeBlock look = codeBlock(model);
  auto* v = column(this, 10);
  v->addWidget(new Eyebrow(qs(look.eyebrow.plain), this), 0, Qt::AlignLeft);
  code_ = new CodeText(qs(look.code), 25, this);
  v->addWidget(code_);
  qrRow_ = row(12);
  auto* texts = new QWidget(this);
  auto* tv = column(texts, 6);
  tv->addWidget(makeText(look.instructions, TextStyle{12.5, Weight::regular}, ColorName::inkMuted, texts));
  tv->addWidget(makeText(look.getApp, TextStyle{12, Weight::regular}, ColorName::inkMuted, texts));
  auto* copy = new ThemeButton(qs(look.copyLink.plain), LinkButtonStyle::make(), "link", texts);
  copy->setObjectName("copy-link");
  tv->addWidget(copy, 0, Qt::AlignLeft);
  connect(copy, &QAbstractButton::clicked, this, [this] { model_.copyLink(); });
  qrRow_->addWidget(texts, 1, Qt::AlignTop);
  v->addLayout(qrRow_);
  auto* bottom = row(8);
  countdown_ = new ThemeText(QString(), TypeScale::countdown, ColorName::inkMuted, this);
  countdown_->setMaxLines(1);
  countdown_->setOpaqueGround(true);
  countdown_->setObjectName("countdown");
  bottom->addWidget(countdown_);
  bottom->addStretch(1);
  auto* cancel = new ThemeButton(qs(look.cancel.plain), LinkButtonStyle::make(), QString(), this);
  cancel->setObjectName("cancel-code");
  connect(cancel, &QAbstractButton::clicked, this, [this] { model_.cancelPairing(); });
  bottom->addWidget(cancel);
  v->addLayout(bottom);
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The texts wrap, so the height depends on the width; this lets the layout ask for it.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  refresh();
}

void PairingCodeBlock::refresh() {
  const CodeBlock look = codeBlock(model_);
  code_->setCode(qs(look.code));
  const std::string link = look.link.value_or(std::string());
  // The second half covers a link without a picture: if the maker gave a null image, the next
  // refresh() tries again. An unchanged link with a picture is left alone, and a link that has
  // gone takes its picture with it.
  if (link != shownLink_ || (!qrView_ && !link.empty())) {
    shownLink_ = link;
    if (qrView_) {
      qrView_->hide();
      qrView_->deleteLater();
      qrView_ = nullptr;
    }
    QImage image;
    if (!link.empty() && qrMaker_) image = qrMaker_(link);
    if (!image.isNull()) {
      qrView_ = new QrView(image, this);
      qrView_->setObjectName("qr");
      // Index 0 puts the picture to the left of the texts, which the constructor added first.
      qrRow_->insertWidget(0, qrView_, 0, Qt::AlignTop);
    }
  }
  tick();
}

void PairingCodeBlock::tick() {
  // A given now_ holds the clock still; otherwise each tick asks the model for the time.
  const Date reference = now_.value_or(model_.now());
  countdown_->setText(qs(countdownText(model_, reference)));
}

void PairingCodeBlock::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first timeout comes a full second after start(), so without this an old time would stand
  // until then.
  tick();
  timer_.start();
}

void PairingCodeBlock::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace qx
