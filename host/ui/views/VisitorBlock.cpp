/*
 * Shows the first connected visitor and lets the user pause, disconnect or open the screen
 * settings. The constructor builds the widgets once, with empty texts, and refresh fills them from
 * a block computed from the model and the dates. Nothing here watches the model, so refresh has to
 * be called from outside after a change. Clicks act on the model or its service and do not update
 * the widgets themselves.
 */
#include "host/ui/views/VisitorBlock.hpp"

#include "host/ui/marks/LiveSeal.hpp"
#include "host/ui/marks/RouteLine.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

VisitorView::VisitorView(HostModel& model, DateContext dates, QWidget* parent)
    : QWidget(parent), model_(model), dates_(std::move(dates)) {
  auto* v = column(this, 12);
  auto* header = row(8);
  seal_ = new LiveSeal(this);
  header->addWidget(seal_);
  header->addStretch(1);
  since_ = new ThemeText(QString(), TextStyle{12, Weight::regular, 0, true, false}, ColorName::inkMuted, this);
  since_->setNeverShrink(true);
  header->addWidget(since_);
  v->addLayout(header);
  title_ = new ThemeText(QString(), TextStyle{17, Weight::semibold}, ColorName::ink, this);
  v->addWidget(title_);
  route_ = new RouteLine(RouteState::live, QString(), 1, this);
  v->addWidget(route_);
  paused_ = new SymbolLabel("pause.circle.fill", {}, TextStyle{12.5, Weight::semibold}, ColorName::cobaltInk, this);
  v->addWidget(paused_);
  warning_ = new SymbolLabel("exclamationmark.triangle.fill", {}, TextStyle{12.5, Weight::regular}, ColorName::dangerInk, this);
  v->addWidget(warning_);
  openSettings_ = new ThemeButton(QString(), LinkButtonStyle::make(), "gearshape", this);
  openSettings_->setObjectName("open-screen-settings");
  v->addWidget(openSettings_, 0, Qt::AlignLeft);
  connect(openSettings_, &QAbstractButton::clicked, this,
          [this] { Panes::openSettings(Panes::Pane::screen, model_.urlOpener()); });
  auto* buttons = row(10);
  disconnect_ = new ThemeButton(QString(), FilledButtonStyle::make(ColorName::danger, 44), QString(), this);
  disconnect_->setObjectName("disconnect");
  pause_ = new ThemeButton(QString(), OutlineButtonStyle::make(44), QString(), this);
  pause_->setObjectName("pause");
  buttons->addWidget(disconnect_, 1);
  buttons->addWidget(pause_);
  v->addLayout(buttons);
  connect(disconnect_, &QAbstractButton::clicked, this, [this] {
    // Reads deviceID_ at the click, so it acts on the visitor of the last refresh that found one.
    // The ID is empty until then, and nothing is sent.
    if (!deviceID_.empty()) model_.service().disconnect(deviceID_);
  });
  connect(pause_, &QAbstractButton::clicked, this, [this] { model_.togglePaused(); });
  more_ = new ThemeText(QString(), TextStyle{12, Weight::regular}, ColorName::inkMuted, this);
  v->addWidget(more_);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // The height depends on the width because the notes wrap; the policy makes a parent layout ask
  // for it.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  refresh();
}

void VisitorView::refresh() {
  // With no visitors the view keeps its last texts and device ID; nothing here hides it.
  if (model_.visitors().empty()) return;
  const VisitorBlock b = visitorBlock(model_, dates_);
  deviceID_ = b.deviceID;
  seal_->setVisible(b.seal);
  setViewText(since_, b.since);
  setViewText(title_, b.title);
  route_->set(b.route, qs(b.routeText.plain), b.routeLines);
  // The paused note, the warning and the line about further visitors are optional: each value is
  // read only when present, and a hidden widget takes no room in the column.
  paused_->setVisible(b.pausedNote.has_value());
  if (b.pausedNote) paused_->set("pause.circle.fill", *b.pausedNote);
  warning_->setVisible(b.screenWarning.has_value());
  // The settings link appears only together with the warning.
  openSettings_->setVisible(b.screenWarning.has_value());
  if (b.screenWarning) warning_->set("exclamationmark.triangle.fill", *b.screenWarning);
  openSettings_->setLabel(qs(b.openSettings.plain));
  disconnect_->setLabel(qs(b.disconnect.plain));
  pause_->setLabel(qs(b.pause.plain));
  pause_->setSymbol(qs(b.pauseSymbol));
  more_->setVisible(b.more.has_value());
  if (b.more) setViewText(more_, *b.more);
  updateGeometry();
}

}  // namespace qx
