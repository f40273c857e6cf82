#include "host/ui/views/BannersFooter.hpp"

#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

BannersFooter::BannersFooter(HostModel& model, std::function<void()> openCheck, std::function<void()> quit, QWidget* parent)
    : QWidget(parent), model_(model) {
  const Banners look = banners(model);
  auto* v = column(this, 8);
  updateRow_ = new QWidget(this);
  auto* ur = new QHBoxLayout(updateRow_);
  ur->setContentsMargins(0, 0, 0, 0);
  ur->setSpacing(8);
  update_ = new SymbolLabel("arrow.down.circle.fill", {}, TextStyle{12, Weight::semibold}, ColorName::dangerInk, updateRow_);
  ur->addWidget(update_, 1);
  updateButton_ = new ThemeButton(qs(look.updateButton.plain), LinkButtonStyle::make(), QString(), updateRow_);
  updateButton_->setObjectName("update");
  ur->addWidget(updateButton_, 0, Qt::AlignVCenter);
  connect(updateButton_, &QAbstractButton::clicked, this, [this] {
    // Nothing to open in a build without a store address.
    if (const auto& store = model_.build().storeUrl()) model_.urlOpener().open(store->text());
  });
  v->addWidget(updateRow_);
  test_ = new SymbolLabel("flask", {}, TextStyle{11.5, Weight::regular}, ColorName::inkMuted, this);
  v->addWidget(test_);
  v->addWidget(new SymbolLabel("checkmark.shield", look.reassurance, TextStyle{12, Weight::regular}, ColorName::inkMuted, this));
  auto* footer = row(8);
  check_ = new ThemeButton(qs(look.connectionCheck.plain), LinkButtonStyle::make(), "stethoscope", this);
  check_->setObjectName("connection-check");
  auto* quitButton = new ThemeButton(qs(look.quit.plain), LinkButtonStyle::make(), QString(), this);
  quitButton->setObjectName("quit");
  footer->addWidget(check_);
  footer->addStretch(1);
  footer->addWidget(quitButton);
  v->addLayout(footer);
  connect(check_, &QAbstractButton::clicked, this, [openCheck] {
    if (openCheck) openCheck();
  });
  connect(quitButton, &QAbstractButton::clicked, this, [quit] {
    if (quit) quit();
  });
  refresh();
}

void BannersFooter::refresh() {
  const Banners look = banners(model_);
  updateRow_->setVisible(look.update.has_value());
  if (look.update) update_->set("arrow.down.circle.fill", *look.update);
  test_->setVisible(look.testMode.has_value());
  if (look.testMode) test_->set("flask", *look.testMode);
  check_->setSymbol(look.footerWarning ? "exclamationmark.triangle.fill" : "stethoscope");
  check_->setSymbolColor(look.footerWarning ? std::optional<ColorName>(ColorName::dangerInk) : std::nullopt);
}

}  // namespace qx
