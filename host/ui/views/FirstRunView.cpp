#include "host/ui/views/FirstRunView.hpp"

#include <QApplication>
#include <QPainter>
#include <QStackedLayout>

#include "host/ui/drawings/LinkDrawing.hpp"
#include "host/ui/drawings/MenuBarImage.hpp"
#include "host/ui/drawings/RosettePattern.hpp"
#include "host/ui/marks/Eyebrow.hpp"
#include "host/ui/theme/Accessibility.hpp"
#include "host/ui/theme/Symbol.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/TileFrame.hpp"
#include "host/ui/views/PairingQuestion.hpp"
#include "host/ui/views/PermissionCard.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

namespace {

class BrandPane : public QWidget {
 public:
  explicit BrandPane(const ViewText& badgeText, QWidget* parent) : QWidget(parent) {
    setFixedWidth(232);
    auto* rosette = new RosettePattern(58, ColorName::cobaltSoft, 0.18, this);
    rosette_ = rosette;
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addStretch(1);
    v->addWidget(new LinkDrawing(this), 0, Qt::AlignHCenter);
    auto* badge = new Badge(badgeText, this);
    v->addWidget(badge, 0, Qt::AlignHCenter);
    v->addStretch(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::instance().color(ColorName::cobaltDeep));
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    rosette_->setGeometry(rect());
    rosette_->lower();
  }

 private:
  class Badge : public QWidget {
   public:
    Badge(const ViewText& text, QWidget* parent) : QWidget(parent) {
      label_ = new SymbolLabel("lock.fill", text, TextStyle{12, Weight::semibold}, ColorName::onCobalt, this);
      label_->title()->setMaxLines(1);
      label_->title()->setNeverShrink(true);
      label_->title()->setFixedColor(Palette::white);
      label_->symbol()->setFixedColor(Palette::white);
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
      const QSize s = label_->sizeHint();
      return QSize(s.width() + 24, s.height() + 14);
    }

   protected:
    void resizeEvent(QResizeEvent*) override { label_->setGeometry(12, 7, width() - 24, height() - 14); }
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      const qreal r = height() / 2.0;
      p.setBrush(Theme::instance().color(ColorName::cobaltDeep));
      p.drawRoundedRect(QRectF(rect()), r, r);
      p.setBrush(Theme::toQColor(Palette::white.withAlpha(0.14)));
      p.drawRoundedRect(QRectF(rect()), r, r);
    }

   private:
    SymbolLabel* label_;
  };
  QWidget* rosette_;
};

class PointerTile : public QWidget {
 public:
  PointerTile(const QString& name, QWidget* parent) : QWidget(parent) {
    setFixedSize(28, 28);
    setAccessibleName(name);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::instance().color(ColorName::paperShade));
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    p.translate(5, 5);
    MenuBarPointerImage::paint(p, Theme::instance().color(ColorName::ink));
  }
};

class Tile : public QWidget {
 public:
  Tile(bool selected, QWidget* parent) : QWidget(parent), selected_(selected) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    TileBackground::paint(p, rect(), selected_);
  }

 private:
  bool selected_;
};

}  // namespace

FirstRunView::FirstRunView(HostModel& model, std::optional<Date> now, std::function<void()> close, QrMaker qr, QWidget* parent)
    : QWidget(parent), model_(model), now_(now), close_(std::move(close)), qr_(std::move(qr)) {
  setObjectName("first-run");
  const FirstRunHeader h = firstRunHeader(model);
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->setSizeConstraint(QLayout::SetNoConstraint);
  root->addWidget(new BrandPane(h.badge, this));
  auto* right = new QWidget(this);
  right->setFixedWidth(470);
  auto* v = column(right, 16, QMargins(26, 26, 26, 26));
  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  header->addWidget(makeText(h.title, TextStyle{21, Weight::semibold}, ColorName::ink, right));
  header->addWidget(makeText(h.subtitle, TextStyle{13, Weight::regular}, ColorName::inkMuted, right));
  v->addLayout(header);
  auto* hint = row(10);
  hint->addWidget(new PointerTile(qs(h.pointerName), right), 0, Qt::AlignVCenter);
  hint->addWidget(makeText(h.hint, TextStyle{12.5, Weight::regular}, ColorName::inkMuted, right), 1);
  v->addLayout(hint);
  auto* permissions = new QVBoxLayout;
  permissions->setSpacing(8);
  permissions->addWidget(new Eyebrow(qs(h.eyebrow.plain), right), 0, Qt::AlignLeft);
  cardsBox_ = new QWidget(right);
  column(cardsBox_, 8);
  permissions->addWidget(cardsBox_);
  v->addLayout(permissions);
  areaBox_ = new QWidget(right);
  column(areaBox_, 0);
  v->addWidget(areaBox_);
  v->addStretch(1);
  root->addWidget(right, 0, Qt::AlignTop);
  refresh();
}

std::string FirstRunView::cardsKey() const {
  std::string key;
  for (const auto& c : permissionCards(model_)) {
    key += c.compact ? 'c' : 'f';
    key += c.primary ? 'p' : '-';
    key += c.state ? char('0' + int(*c.state)) : 'x';
  }
  return key;
}

std::string FirstRunView::areaKey() const {
  const PairingArea a = ::qx::pairingArea(model_);
  std::string key = std::to_string(int(a.kind)) + "/" + std::to_string(int(a.prompt)) + "/" +
                    std::to_string(a.requestID.value_or(0)) + "/" + (a.screenSentence ? a.screenSentence->plain : "") +
                    (a.pairFilled ? "F" : "-");
  return key;
}

void FirstRunView::rebuildCards() {
  clearLayout(cardsBox_->layout());
  for (const auto& c : permissionCards(model_)) cardsBox_->layout()->addWidget(new PermissionCard(c, model_.urlOpener(), cardsBox_));
}

void FirstRunView::rebuildArea() {
  QWidget* focused = QApplication::focusWidget();
  const bool hadFocus = focused && area_ && area_->isAncestorOf(focused);
  clearLayout(areaBox_->layout());
  areaLook_ = ::qx::pairingArea(model_);
  const PairingArea& a = areaLook_;
  QWidget* w = nullptr;
  auto padded = [&](QWidget* content, bool selected) {
    auto* tile = new Tile(selected, areaBox_);
    auto* l = column(tile, 0, QMargins(14, 14, 14, 14));
    content->setParent(tile);
    l->addWidget(content);
    return tile;
  };
  switch (a.kind) {
    case PairingArea::Kind::question: {
      const std::uint32_t id = a.requestID.value_or(0);
      auto* q = new PairingQuestion(a.name, [this, id](bool allow) { model_.answerPairing(id, allow); });
      w = padded(q, true);
      break;
    }
    case PairingArea::Kind::code:
      w = padded(new PairingCodeBlock(model_, now_, qr_), false);
      break;
    case PairingArea::Kind::paired: {
      auto* box = new QWidget;
      auto* v = column(box, 10);
      auto* title = new SymbolLabel("checkmark.circle.fill", a.pairedTitle, TextStyle{16, Weight::semibold}, ColorName::ink, box);
      title->setSymbolColor(ColorName::goodInk);
      v->addWidget(title);
      auto* buttons = row(12);
      if (a.screenSentence) {
        v->addWidget(makeText(*a.screenSentence, TextStyle{12.5, Weight::semibold}, ColorName::ink, box));
        auto* open = new ThemeButton(qs(a.openSettings.plain), FilledButtonStyle::make(ColorName::cobalt, 44, true), "gearshape", box);
        open->setObjectName("open-settings");
        connect(open, &QAbstractButton::clicked, this, [this] { Panes::openSettings(Panes::Pane::screen, model_.urlOpener()); });
        auto* done = new ThemeButton(qs(a.done.plain), LinkButtonStyle::make(), QString(), box);
        done->setObjectName("done");
        connect(done, &QAbstractButton::clicked, this, [this] { close_(); });
        buttons->addWidget(open);
        buttons->addWidget(done);
      } else {
        v->addWidget(makeText(*a.readySentence, TextStyle{12.5, Weight::regular}, ColorName::inkMuted, box));
        auto* done = new ThemeButton(qs(a.done.plain), FilledButtonStyle::make(ColorName::cobalt, 44, true), QString(), box);
        done->setObjectName("done");
        connect(done, &QAbstractButton::clicked, this, [this] { close_(); });
        buttons->addWidget(done);
      }
      buttons->addStretch(1);
      v->addLayout(buttons);
      w = padded(box, false);
      break;
    }
    case PairingArea::Kind::prompt: {
      w = new QWidget(areaBox_);
      auto* v = column(w, 10);
      if (a.prompt == PairingArea::Prompt::expired) {
        v->addWidget(new SymbolLabel("clock", a.promptText, TextStyle{12.5, Weight::semibold}, ColorName::dangerInk, w));
      } else if (a.prompt == PairingArea::Prompt::screenFirst) {
        v->addWidget(makeText(a.promptText, TextStyle{12.5, Weight::semibold}, ColorName::ink, w));
      } else {
        v->addWidget(makeText(a.promptText, TextStyle{12.5, Weight::regular}, ColorName::inkMuted, w));
      }
      auto* buttons = row(12);
      auto* pair = new ThemeButton(qs(a.pairText.plain), PairButtonStyle::make(a.pairFilled, 44), qs(a.pairSymbol), w);
      pair->setObjectName("let-new-device-in");
      connect(pair, &QAbstractButton::clicked, this, [this] { model_.startPairing(); });
      auto* later = new ThemeButton(qs(a.later.plain), LinkButtonStyle::make(), QString(), w);
      later->setObjectName("later");
      connect(later, &QAbstractButton::clicked, this, [this] { close_(); });
      buttons->addWidget(pair);
      buttons->addWidget(later);
      buttons->addStretch(1);
      v->addLayout(buttons);
      break;
    }
  }
  area_ = w;
  areaBox_->layout()->addWidget(w);
  w->show();
  if (hadFocus) {
    if (auto* first = w->findChild<QAbstractButton*>()) first->setFocus(Qt::OtherFocusReason);
  }
}

void FirstRunView::refresh() {
  const std::string ck = cardsKey();
  if (ck != cardsKey_) {
    cardsKey_ = ck;
    rebuildCards();
  }
  const std::string ak = areaKey();
  if (ak != areaKey_ || !area_) {
    areaKey_ = ak;
    rebuildArea();
  } else if (areaLook_.kind == PairingArea::Kind::code) {
    // The views carry no meta-object of their own: look them up by their C++ type.
    for (QWidget* w : area_->findChildren<QWidget*>())
      if (auto* block = dynamic_cast<PairingCodeBlock*>(w)) block->refresh();
  }
}

}  // namespace qx
