/*
 * Shows the connection check as a header over one tile of rows, and brings the rows into line with
 * the model. The constructor builds the header and an empty tile once, then calls refresh(), which
 * asks checkLines() what to show. lines_, dividers_ and ids_ run in parallel, and updating in
 * place relies on that. Nothing here listens to the model, so a change shows only after refresh()
 * is called again.
 */
#include "host/ui/views/HostCheckView.hpp"

#include <QPainter>

#include "host/core/views/PanelPresentation.hpp"
#include "host/ui/drawings/AppGlyph.hpp"
#include "host/ui/marks/CheckLine.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/TileFrame.hpp"
#include "host/ui/views/ViewKit.hpp"

namespace qx {

namespace {
class RowsTile : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    TileBackground::paint(p, rect(), false);
  }
};
}  // namespace

HostCheckView::HostCheckView(HostModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("check");
  // Read once: refresh() leaves the title and the machine name as they were built.
  const CheckHeader h = checkHeader(model);
  auto* v = column(this, 14, QMargins(22, 22, 22, 22));
  auto* header = row(10);
  header->addWidget(new AppGlyph(26, this));
  auto* names = new QVBoxLayout;
  names->setSpacing(1);
  names->addWidget(new ThemeText(qs(h.title), TextStyle{17, Weight::semibold}, ColorName::ink, this));
  auto* mac = new ThemeText(qs(h.macName), TextStyle{12, Weight::regular}, ColorName::inkMuted, this);
  mac->setMaxLines(1);
  names->addWidget(mac);
  header->addLayout(names, 1);
  v->addLayout(header);
  tile_ = new RowsTile(this);
  column(tile_, 0, QMargins(12, 0, 12, 0));
  v->addWidget(tile_);
  v->addStretch(1);
  refresh();
}

int HostCheckView::dividerCount() const {
  int n = 0;
  // isVisibleTo() asks whether the rule would show if this view did, so the count holds before the
  // window is on screen.
  for (auto* d : dividers_) n += d->isVisibleTo(this) ? 1 : 0;
  return n;
}

void HostCheckView::refresh() {
  const auto looks = checkLines(model_);
  std::vector<std::string> ids;
  for (const auto& l : looks) ids.push_back(l.identity);
  auto optionalText = [](const std::optional<std::string>& s) { return s ? std::optional<QString>(qs(*s)) : std::nullopt; };
  auto actionOf = [this](const CheckLineLook& l) -> std::optional<CheckLine::Action> {
    if (!l.actionLabel) return std::nullopt;
    const CheckRow::Fact fact = l.fact;
    // Only the fact is kept. The action is looked up again at the click, so it fits the model of
    // that moment, and nothing runs if there is none by then.
    return CheckLine::Action{qs(*l.actionLabel), [this, fact] {
                               if (auto a = CheckRow::action(fact, model_)) a->run();
                             }};
  };
  // Order counts too: going from a, b to b, a lays the list out again, while the same list keeps
  // its widgets and only changes their contents.
  if (ids != ids_) {
    // Rows came or went: lay the list out again.
    clearLayout(tile_->layout());
    lines_.clear();
    dividers_.clear();
    for (const auto& l : looks) {
      auto* line = new CheckLine(l.mark, qs(l.title), optionalText(l.detail), actionOf(l), tile_);
      line->setObjectName(qs("check-" + l.identity));
      // Rows share action labels, so the row names its button too.
      if (l.actionLabel) line->button()->setObjectName(qs(controlName(*l.actionLabel) + "-" + controlName(l.identity)));
      tile_->layout()->addWidget(line);
      lines_.push_back(line);
      // Every row gets a rule, hidden or not, so that index i means the same row in lines_ and
      // dividers_.
      auto* rule = new Rule(tile_);
      rule->setVisible(l.divider);
      tile_->layout()->addWidget(rule);
      dividers_.push_back(rule);
    }
    ids_ = ids;
  } else {
    for (std::size_t i = 0; i < looks.size(); ++i) {
      lines_[i]->set(looks[i].mark, qs(looks[i].title), optionalText(looks[i].detail), actionOf(looks[i]));
      dividers_[i]->setVisible(looks[i].divider);
    }
  }
  updateGeometry();
}

}  // namespace qx
