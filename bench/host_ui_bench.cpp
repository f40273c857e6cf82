// The host app's views, offscreen with the test environment's fonts: the panel's first paint
// against the same texts on stock widgets, a countdown tick against a full repaint of the panel,
// and rebuilding the devices list with 1,000 rows against 10; reported beside them: the cold
// show, the first run's first paint and an appearance switch of the open panel.
#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "host/core/fakes/HostModelFixture.hpp"
#include "host/ui/testing/TestEnv.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/theme/ThemeButton.hpp"
#include "host/ui/theme/ThemeText.hpp"
#include "host/ui/theme/ThemeToggle.hpp"
#include "host/ui/views/DevicesSection.hpp"
#include "host/ui/views/PairingCodeBlock.hpp"
#include "host/ui/windows/Windows.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void setDevices(qx::HostModelFixture& f, int n) {
  std::vector<qx::PairedDevice> list;
  for (int i = 0; i < n; ++i) list.push_back(qx::HostModelFixture::device("d" + std::to_string(i), "Device " + std::to_string(i + 1)));
  f.service().deviceList = list;
  if (!list.empty()) f.send(qx::HostService::Paired{list.back()});
}

// Counts paint events of one window's widgets and remembers when the last one came.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintWatch() override { qApp->removeEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && (w == window_ || window_->isAncestorOf(w))) ++paints;
    }
    return false;
  }

 private:
  QWidget* window_;
};

// Shows through show, then runs events until a pass paints nothing more; the seconds from the
// show to the end of the last pass that painted.
template <class Show>
double firstPaint(QWidget* window, Show show) {
  PaintWatch watch(window);
  const auto start = Clock::now();
  auto last = start;
  show();
  int idle = 0;
  for (int pass = 0; pass < 200 && idle < 3; ++pass) {
    const int before = watch.paints;
    QCoreApplication::processEvents();
    if (watch.paints > before) {
      last = Clock::now();
      idle = 0;
    } else if (watch.paints > 0) {
      ++idle;
    }
  }
  return std::chrono::duration<double>(last - start).count();
}

struct Panel {
  bool app = (qx::TestEnv::app(), true);
  qx::HostModelFixture f;
  std::unique_ptr<qx::PanelWindow> window;
  explicit Panel(int devices, bool code = false) {
    setDevices(f, devices);
    if (code) f.model().startPairing();
    qx::PanelWindow::Options options;
    options.hasTray = false;
    window = std::make_unique<qx::PanelWindow>(f.model(), options);
  }
};

std::vector<double> panelFirstPaints(benchmark::State& state) {
  Panel p(3);
  QWidget* w = p.window->window();
  // Warm: one show and hide before timing.
  firstPaint(w, [&] { p.window->show(); });
  p.window->hide();
  QCoreApplication::processEvents();
  std::vector<double> times;
  for (auto _ : state) {
    const double t = firstPaint(w, [&] { p.window->show(); });
    state.SetIterationTime(t);
    times.push_back(t);
    p.window->hide();
    QCoreApplication::processEvents();
  }
  return times;
}

double medianMs(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2] * 1000.0;
}

void BM_PanelFirstPaint(benchmark::State& state) {
  const double median = medianMs(panelFirstPaints(state));
  state.counters["median_ms"] = median;
  state.counters["items_per_second"] = median > 0 ? 1000.0 / median : 0;
  state.SetLabel("ready, 3 devices, warm");
}
BENCHMARK(BM_PanelFirstPaint)->UseManualTime();

// The panel's texts, in order and with their fonts, on stock widgets: a button's or a switch's
// texts become one QPushButton or QCheckBox, every other text a wrapping QLabel.
void addStock(QWidget* from, QVBoxLayout* to) {
  for (QObject* child : from->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isHidden()) continue;
    if (auto* b = dynamic_cast<qx::ThemeButton*>(w)) {
      auto* stock = new QPushButton(b->label());
      for (auto* inner : b->findChildren<QWidget*>()) {
        if (auto* t = dynamic_cast<qx::ThemeText*>(inner)) {
          stock->setFont(t->font());
          break;
        }
      }
      to->addWidget(stock);
    } else if (auto* s = dynamic_cast<qx::ThemeToggle*>(w)) {
      auto* stock = new QCheckBox(s->title()->text());
      stock->setFont(s->title()->font());
      to->addWidget(stock);
    } else if (auto* t = dynamic_cast<qx::ThemeText*>(w)) {
      auto* stock = new QLabel(t->text());
      stock->setTextFormat(Qt::PlainText);
      stock->setWordWrap(true);
      stock->setFont(t->font());
      to->addWidget(stock);
    } else {
      addStock(w, to);
    }
  }
}

void BM_StockPanelFirstPaint(benchmark::State& state) {
  Panel p(3);
  p.window->show();
  QCoreApplication::processEvents();
  QWidget stock;
  stock.setFixedWidth(360);
  auto* layout = new QVBoxLayout(&stock);
  addStock(p.window->panel(), layout);
  p.window->hide();
  firstPaint(&stock, [&] { stock.show(); });
  stock.hide();
  QCoreApplication::processEvents();
  std::vector<double> times;
  for (auto _ : state) {
    const double t = firstPaint(&stock, [&] { stock.show(); });
    state.SetIterationTime(t);
    times.push_back(t);
    stock.hide();
    QCoreApplication::processEvents();
  }
  state.counters["median_ms"] = medianMs(times);
  state.counters["widgets"] = layout->count();
}
BENCHMARK(BM_StockPanelFirstPaint)->UseManualTime();

// Reported without a goal: the first show of a panel never shown, in a fresh window each time.
void BM_PanelColdShow(benchmark::State& state) {
  for (auto _ : state) {
    Panel p(3);
    QWidget* w = p.window->window();
    state.SetIterationTime(firstPaint(w, [&] { p.window->show(); }));
    p.window->hide();
  }
}
BENCHMARK(BM_PanelColdShow)->UseManualTime()->Iterations(20);

// Reported without a goal: the first run's first paint (a fresh window and model each time, as at
// a first launch), and the open panel switching appearance until it has repainted.
void BM_FirstRunFirstPaint(benchmark::State& state) {
  qx::TestEnv::app();
  for (auto _ : state) {
    qx::HostModelFixture f;
    qx::FirstRunWindow window(f.model(), {});
    double t = 0;
    bool shown = false;
    qx::FittedWindow* w = nullptr;
    {
      const auto start = Clock::now();
      window.showIfNeeded(*f.defaults);
      w = window.window();
      shown = w != nullptr;
      if (shown) t = std::chrono::duration<double>(Clock::now() - start).count() + firstPaint(w, [] {});
    }
    if (!shown) {
      state.SkipWithError("the first run was not shown");
      return;
    }
    state.SetIterationTime(t);
    window.close();
  }
}
BENCHMARK(BM_FirstRunFirstPaint)->UseManualTime()->Iterations(20);

void BM_PanelAppearanceSwitch(benchmark::State& state) {
  Panel p(3);
  QWidget* w = p.window->window();
  firstPaint(w, [&] { p.window->show(); });
  auto appearance = qx::Appearance::light;
  for (auto _ : state) {
    appearance = appearance == qx::Appearance::light ? qx::Appearance::dark : qx::Appearance::light;
    state.SetIterationTime(firstPaint(w, [&] { qx::Theme::instance().setAppearance(appearance); }));
  }
  qx::Theme::instance().setAppearance(qx::Appearance::light);
}
BENCHMARK(BM_PanelAppearanceSwitch)->UseManualTime();

// One countdown tick with the code block shown, and one full repaint of that panel.
void countdown(benchmark::State& state, bool tick) {
  Panel p(3, true);
  QWidget* w = p.window->window();
  firstPaint(w, [&] { p.window->show(); });
  auto* block = dynamic_cast<qx::PairingCodeBlock*>(p.window->panel()->mainWidget());
  if (!block) {
    state.SkipWithError("no code block");
    return;
  }
  block->timer().stop();
  double step = 1;
  int steps = 0;
  for (auto _ : state) {
    // Back and forth within the code's life, so the text changes every time.
    if (++steps % 100 == 0) step = -step;
    p.f.clock->advance(step);
    PaintWatch watch(w);
    const auto start = Clock::now();
    if (tick) {
      block->tick();
    } else {
      w->update();
    }
    for (int pass = 0; pass < 20 && watch.paints == 0; ++pass) QCoreApplication::processEvents();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (watch.paints == 0) {
      state.SkipWithError("nothing painted");
      return;
    }
  }
}
void BM_CountdownTick(benchmark::State& state) { countdown(state, true); }
void BM_PanelRepaint(benchmark::State& state) { countdown(state, false); }
BENCHMARK(BM_CountdownTick)->UseManualTime();
BENCHMARK(BM_PanelRepaint)->UseManualTime();

// Building the devices section over n devices and laying it out at the panel's width.
void BM_DeviceListRows(benchmark::State& state) {
  qx::TestEnv::app();
  qx::HostModelFixture f;
  setDevices(f, static_cast<int>(state.range(0)));
  std::optional<std::string> removing;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto view = std::make_unique<qx::DevicesView>(
        f.model(), [&] { return removing; }, [&](std::optional<std::string> id) { removing = std::move(id); },
        qx::DateContext{});
    view->resize(360, view->heightForWidth(360));
    if (view->layout()) view->layout()->activate();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(view->rowCount());
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DeviceListRows)->Arg(10)->Arg(1000)->UseManualTime();

}  // namespace
