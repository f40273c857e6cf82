/*
 * Builds the tray panel from top to bottom and passes model changes on to its parts. The
 * constructor lays out the fixed parts once; only the widget inside mainBox_ is replaced later.
 * Each refresh ends in refreshMain(), which compares a fresh mainKey() with the stored key_: equal
 * keys refresh the widget in place, unequal ones go through rebuildMain(). Clicks go the other
 * way, straight to the model or to the callbacks in actions_, and the panel shows the result when
 * refresh() or refreshAll() is next called.
 */
#include "host/ui/views/HostPanel.hpp"

#include <QApplication>

#include "host/ui/drawings/AppGlyph.hpp"
#include "host/ui/marks/RouteLine.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/ThemeToggle.hpp"
#include "host/ui/views/AccessPicker.hpp"
#include "host/ui/views/BannersFooter.hpp"
#include "host/ui/views/DevicesSection.hpp"
#include "host/ui/views/PairingQuestion.hpp"
#include "host/ui/views/ViewKit.hpp"
#include "host/ui/views/VisitorBlock.hpp"

namespace qx {

namespace {

// Fixed text that reads nothing from the model, which is why it has no refresh() and refreshMain()
// passes it over.
class OffView : public QWidget {
 public:
  explicit OffView(QWidget* parent) : QWidget(parent) {
    const OffBlock b = offBlock();
    auto* v = column(this, 6);
    v->addWidget(makeText(b.title, TextStyle{17, Weight::semibold}, ColorName::ink, this));
    v->addWidget(makeText(b.detail, TextStyle{13, Weight::regular}, ColorName::inkMuted, this));
  }
};

// Creates every widget it could need up front and lets refresh() fill, show and hide them. Changes
// of status therefore keep the same buttons and connections. The empty strings in the constructor
// last only until the refresh() at its end.
class StatusView : public QWidget {
 public:
  StatusView(HostModel& model, std::function<void()> openCheck, QWidget* parent)
      : QWidget(parent), model_(model), openCheck_(std::move(openCheck)) {
    auto* v = column(this, 12);
    title_ = new ThemeText(QString(), TextStyle{17, Weight::semibold}, ColorName::ink, this);
    v->addWidget(title_);
    route_ = new RouteLine(RouteState::ready, QString(), 1, this);
    v->addWidget(route_);
    button_ = new ThemeButton(QString(), OutlineButtonStyle::make(44), QString(), this);
    v->addWidget(button_, 0, Qt::AlignLeft);
    expired_ = new SymbolLabel("clock", keyed("Code expired."), TextStyle{12.5, Weight::semibold}, ColorName::dangerInk, this);
    v->addWidget(expired_);
    // One action in two looks. refresh() shows at most one of the pair, because look_.pair holds a
    // single value.
    pairOutline_ = new ThemeButton(QString(), OutlineButtonStyle::make(44), "plus", this);
    pairOutline_->setObjectName("let-new-device-in");
    v->addWidget(pairOutline_, 0, Qt::AlignLeft);
    pairLink_ = new ThemeButton(QString(), LinkButtonStyle::make(), "plus", this);
    pairLink_->setObjectName("let-new-device-in");
    v->addWidget(pairLink_, 0, Qt::AlignLeft);
    connect(pairOutline_, &QAbstractButton::clicked, this, [this] { model_.startPairing(); });
    connect(pairLink_, &QAbstractButton::clicked, this, [this] { model_.startPairing(); });
    // Connected once, though the button changes its meaning: the handler reads look_ at the click,
    // so it does what the last refresh() put on the label.
    connect(button_, &QAbstractButton::clicked, this, [this] {
      if (look_.button == StatusBlock::Button::connectionCheck) {
        if (openCheck_) openCheck_();
      } else if (look_.pane) {
        Panes::openSettings(*look_.pane, model_.urlOpener());
      }
    });
    refresh();
  }

  void refresh() {
    // Stored as a member, not a local, because the click handler of button_ decides by it later.
    look_ = statusBlock(model_);
    setViewText(title_, look_.title);
    route_->set(look_.route, qs(look_.routeText.plain), look_.routeLines);
    button_->setVisible(look_.button != StatusBlock::Button::none);
    button_->setLabel(qs(look_.buttonText.plain));
    button_->setSymbol(qs(look_.buttonSymbol));
    // The name follows the button's present role, so a lookup by name has to expect either one.
    button_->setObjectName(look_.button == StatusBlock::Button::connectionCheck ? "status-connection-check" : "open-settings");
    // The note sits between the settings button and the pair button in both forms.
    expired_->setVisible(look_.codeExpiredNote);
    const ViewText pair = keyed("Let a new device in");
    pairOutline_->setLabel(qs(pair.plain));
    pairLink_->setLabel(qs(pair.plain));
    pairOutline_->setVisible(look_.pair == StatusBlock::Pair::outline);
    pairLink_->setVisible(look_.pair == StatusBlock::Pair::link);
  }

 private:
  HostModel& model_;
  std::function<void()> openCheck_;
  StatusBlock look_;
  ThemeText* title_;
  RouteLine* route_;
  ThemeButton* button_;
  SymbolLabel* expired_;
  ThemeButton* pairOutline_;
  ThemeButton* pairLink_;
};

}  // namespace

// Ends in refreshAll(), which uses the picker, both toggles, the devices, the footer, macName_ and
// mainBox_. All of these must be created before that call, so a new section belongs above it.
HostPanel::HostPanel(HostModel& model, std::optional<Date> now, PanelActions actions, QrMaker qr, DateContext dates,
                     QWidget* parent)
    : QWidget(parent), model_(model), now_(now), actions_(std::move(actions)), qr_(std::move(qr)), dates_(std::move(dates)) {
  setObjectName("panel");
  auto* v = column(this, 0);
  // 1 header
  auto* headerBox = new QWidget(this);
  auto* header = new QHBoxLayout(headerBox);
  header->setContentsMargins(16, 16, 16, 16);
  header->setSpacing(10);
  header->addWidget(new AppGlyph(30, headerBox));
  auto* names = new QVBoxLayout;
  names->setSpacing(1);
  const PanelHeader h = panelHeader(model);
  auto* app = new ThemeText(qs(h.appName), TextStyle{15, Weight::semibold}, ColorName::ink, headerBox);
  app->setMaxLines(1);
  macName_ = new ThemeText(qs(h.macName), TextStyle{12, Weight::regular}, ColorName::inkMuted, headerBox);
  macName_->setMaxLines(1);
  names->addWidget(app);
  names->addWidget(macName_);
  header->addLayout(names, 1);
  v->addWidget(headerBox);
  // 2 access picker
  auto* pickerBox = new QWidget(this);
  auto* pl = column(pickerBox, 0, QMargins(16, 0, 16, 16));
  picker_ = new AccessPicker(model, pickerBox);
  pl->addWidget(picker_);
  v->addWidget(pickerBox);
  v->addWidget(new Rule(this));
  // 4 main section
  mainBox_ = new QWidget(this);
  column(mainBox_, 0, QMargins(16, 16, 16, 16));
  v->addWidget(mainBox_);
  v->addWidget(new Rule(this));
  // 6, 7 switches
  const SwitchLook ask = askFirstSwitch(), awake = keepAwakeSwitch();
  auto* askBox = new QWidget(this);
  column(askBox, 0, QMargins(16, 14, 16, 8));
  askFirst_ = new ThemeToggle(qs(ask.title.plain), qs(ask.detail.plain), askBox);
  askFirst_->setObjectName(qs(ask.objectName));
  askBox->layout()->addWidget(askFirst_);
  v->addWidget(askBox);
  auto* awakeBox = new QWidget(this);
  column(awakeBox, 0, QMargins(16, 8, 16, 14));
  keepAwake_ = new ThemeToggle(qs(awake.title.plain), qs(awake.detail.plain), awakeBox);
  keepAwake_->setObjectName(qs(awake.objectName));
  awakeBox->layout()->addWidget(keepAwake_);
  v->addWidget(awakeBox);
  // clicked comes from the user and is not sent by setChecked(). The refreshes below can therefore
  // set the toggles from the model without writing the value back to it.
  connect(askFirst_, &QAbstractButton::clicked, this, [this](bool on) { model_.setAskFirst(on); });
  connect(keepAwake_, &QAbstractButton::clicked, this, [this](bool on) { model_.setKeepAwake(on); });
  v->addWidget(new Rule(this));
  // 9 devices
  auto* devicesBox = new QWidget(this);
  column(devicesBox, 0, QMargins(16, 16, 16, 16));
  // The panel owns removing_; the devices view reads and changes it through these two callbacks.
  // The second ends in devices_->refresh(), and devices_ is assigned only after this constructor
  // returns, so it must not be called from within it.
  devices_ = new DevicesView(
      model, [this] { return removing_; }, [this](std::optional<std::string> id) { setRemoving(std::move(id)); }, dates_,
      devicesBox);
  devicesBox->layout()->addWidget(devices_);
  v->addWidget(devicesBox);
  v->addWidget(new Rule(this));
  // 11 banners and footer
  auto* footerBox = new QWidget(this);
  column(footerBox, 0, QMargins(16, 12, 16, 12));
  footer_ = new BannersFooter(model, actions_.openCheck, actions_.quit, footerBox);
  footerBox->layout()->addWidget(footer_);
  v->addWidget(footerBox);
  refreshAll();
}

// Takes the id of the device being removed, or nothing to end that state. Only the devices are
// redrawn, since the rest of the panel does not depend on it.
void HostPanel::setRemoving(std::optional<std::string> id) {
  removing_ = std::move(id);
  devices_->refresh();
}

// Says what the main section stands for. Only the id that belongs to the section is filled in; the
// other keeps its default and cannot cause a rebuild. If request 7 gives way to request 8, the
// section is the same but the keys differ, so a new question is built. Relies on mainSection()
// naming a question only while the model holds a matching request, as both are read unchecked.
HostPanel::MainKey HostPanel::mainKey() const {
  MainKey k;
  k.section = mainSection(model_);
  if (k.section == MainSection::pairingQuestion) k.request = model_.pairingRequest()->id;
  if (k.section == MainSection::connectQuestion) k.device = model_.connectRequests().front().id;
  return k;
}

// Replaces the main widget with one for the present key. The order matters: focus is noted first,
// the old widget is taken out, the key is stored, and then the new widget is built and shown.
void HostPanel::rebuildMain() {
  QWidget* focused = QApplication::focusWidget();
  // Must be asked before the old widget is hidden, because hiding it moves the focus away.
  const bool hadFocus = focused && main_ && main_->isAncestorOf(focused);
  if (main_) {
    mainBox_->layout()->removeWidget(main_);
    main_->hide();
    // Deleted later, not here, so that a rebuild reached from a click inside the old section does
    // not destroy the button while its handler is still running.
    main_->deleteLater();
    main_ = nullptr;
  }
  // Stored together with the new widget, so the next refreshMain() compares against what is really
  // on show.
  key_ = mainKey();
  shown_ = key_.section;
  switch (key_.section) {
    case MainSection::off:
      main_ = new OffView(mainBox_);
      break;
    case MainSection::pairingQuestion: {
      const auto shownID = model_.pairingRequest()->id;
      // Answers the request it was built for; another request gets a new question.
      main_ = new PairingQuestion(model_.pairingRequest()->name,
                                  [this, shownID](bool allow) { model_.answerPairing(shownID, allow); }, mainBox_);
      break;
    }
    case MainSection::visitor:
      main_ = new VisitorView(model_, dates_, mainBox_);
      break;
    case MainSection::connectQuestion: {
      // A copy, held by the callback too: the list of requests may change before the user answers,
      // and the answer must still go to the device that was named.
      const PairedDevice device = model_.connectRequests().front();
      main_ = new ConnectQuestion(device.name, [this, device](bool allow) { model_.answerConnect(device, allow); }, mainBox_);
      break;
    }
    case MainSection::code:
      // The block takes its own copy of qr_, so the panel can hand the maker to the next block as
      // well.
      main_ = new PairingCodeBlock(model_, now_, qr_, mainBox_);
      break;
    case MainSection::status:
      main_ = new StatusView(model_, actions_.openCheck, mainBox_);
      break;
  }
  main_->setObjectName(QStringLiteral("main-section"));
  mainBox_->layout()->addWidget(main_);
  // A child added to a parent already on screen has to be shown explicitly.
  main_->show();
  // Focus is passed on only if it was inside the old section, so a change here does not pull it
  // from another part of the panel. In a question it lands on the refusing button, which is
  // created first.
  if (hadFocus) {
    if (auto* first = main_->findChild<QAbstractButton*>()) first->setFocus(Qt::OtherFocusReason);
  }
}

// main_ is null only on the first call, from the constructor, which makes that call build the
// section. While the key holds, the off view and the questions stay as built; the other three
// re-read the model.
void HostPanel::refreshMain() {
  if (!main_ || mainKey() != key_) return rebuildMain();
  switch (key_.section) {
    case MainSection::visitor: static_cast<VisitorView*>(main_)->refresh(); break;
    case MainSection::code: static_cast<PairingCodeBlock*>(main_)->refresh(); break;
    case MainSection::status: static_cast<StatusView*>(main_)->refresh(); break;
    default: break;
  }
}

// Refreshes the parts that show the given property. The machine name is not among them; only
// refreshAll() updates it.
void HostPanel::refresh(HostModel::Property p) {
  using P = HostModel::Property;
  if (p == P::access) picker_->refresh();
  if (p == P::askFirst) askFirst_->setChecked(model_.askFirst());
  if (p == P::keepAwake) keepAwake_->setChecked(model_.keepAwake());
  if (p == P::devices || p == P::visitors) devices_->refresh();
  if (p == P::updateNeeded || p == P::problem || p == P::storeProblem) footer_->refresh();
  // Runs for every property, since the choice of section is left to mainSection(). With an
  // unchanged key nothing is rebuilt.
  refreshMain();
}

void HostPanel::refreshAll() {
  picker_->refresh();
  askFirst_->setChecked(model_.askFirst());
  keepAwake_->setChecked(model_.keepAwake());
  devices_->refresh();
  footer_->refresh();
  macName_->setText(qs(panelHeader(model_).macName));
  refreshMain();
}

}  // namespace qx
