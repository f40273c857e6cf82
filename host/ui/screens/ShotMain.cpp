// qx-host-ui-shot STATE[,STATE...] APPEARANCE OUTDIR: shows each state's window as the app
// would, waits for its first completed paint, grabs it and writes STATE-APPEARANCE.png and its
// UI map (.json) into OUTDIR. Screens come from the display the environment names (xcb) or
// offscreen. For a state with a pairing code it prints "link-sha256 STATE HEX", a digest of the
// link in the QR image, so a reader can check the image without the link being shown.
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/platform/QrImage.hpp"
#include "host/ui/drawings/MenuBarImage.hpp"
#include "host/ui/screens/ScreenStates.hpp"
#include "host/ui/testing/TestEnv.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/views/DevicesSection.hpp"
#include "host/ui/views/HostPanel.hpp"
#include "host/ui/windows/HostViews.hpp"

using namespace qx;

namespace {

// Counts paint events that reach a window's widgets.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : window_(window) {}
  int paints = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && (o == window_ || window_->isAncestorOf(qobject_cast<QWidget*>(o)))) ++paints;
    return false;
  }

 private:
  QWidget* window_;
};

// Shows, waits and writes one state; 0 when its image was written.
int shoot(const ScreenState& state, Appearance appearance, const std::string& appearanceName, const QString& outDir, bool xcb) {
  const std::string& stateName = state.name;
  const QString base = outDir + "/" + QString::fromStdString(stateName + "-" + appearanceName);
  QFile::remove(base + ".json");
  ::setenv("QX_UI_MAP", (base + ".json").toLocal8Bit().constData(), 1);

  if (state.window == ScreenState::Window::tray) {
    const bool live = stateName == "tray-live";
    for (int side : {18, 36}) {
      const QImage img = MenuBarImage::image(live, appearance, 18, side / 18.0);
      QImage flat(img.size(), QImage::Format_ARGB32);
      flat.fill(Theme::instance().color(ColorName::paper));
      QPainter(&flat).drawImage(0, 0, img);
      if (!flat.save(base + "-" + QString::number(side) + ".png")) return 1;
    }
    return 0;
  }

  auto fixture = makeScreenModel(state);
  ViewContext context;
  context.model = fixture->shared();
  context.defaults = fixture->defaults;
  context.urlOpener = fixture->opener;
  context.clock = fixture->clock;
  context.build = fixture->build.get();
  context.hasTray = false;
  context.quit = [] {};
  HostViews views(context, [](const std::string& link) {
    auto image = qrImage(link);
    return image ? *image : QImage();
  });
  FittedWindow* window = nullptr;
  switch (state.window) {
    case ScreenState::Window::panel:
      views.panelShow();
      if (state.removing) views.panel().panel()->setRemoving(*state.removing);
      window = views.panel().window();
      break;
    case ScreenState::Window::firstRun:
      views.firstRunShowIfNeeded();
      window = views.firstRun().window();
      break;
    case ScreenState::Window::approval:
      views.approvalShow();
      window = views.approval().window();
      break;
    case ScreenState::Window::check:
      views.checkShow();
      window = views.check().window();
      break;
    case ScreenState::Window::tray:
      break;
  }
  if (!window || !window->isVisible()) {
    std::fprintf(stderr, "qx-host-ui-shot: %s shows no window\n", stateName.c_str());
    return 1;
  }
  // The first completed paint, then a short quiet time for the platform's own redraws.
  PaintWatch watch(window);
  qApp->installEventFilter(&watch);
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer waited;
  waited.start();
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if ((watch.paints > 0 && waited.elapsed() > 250) || waited.elapsed() > 5000) loop.quit();
  });
  poll.start(25);
  loop.exec();
  qApp->removeEventFilter(&watch);
  if (watch.paints == 0) {
    std::fprintf(stderr, "qx-host-ui-shot: %s was never painted\n", stateName.c_str());
    return 1;
  }
  window->refit();
  QCoreApplication::processEvents();
  const QImage image = xcb && window->windowHandle() ? window->screen()->grabWindow(window->winId()).toImage()
                                                     : window->grab().toImage();
  if (!image.save(base + ".png")) return 1;
  if (const auto& code = fixture->model().code()) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(code->url()), QCryptographicHash::Sha256);
    std::printf("link-sha256 %s %s\n", stateName.c_str(), digest.toHex().constData());
  }
  window->hide();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: qx-host-ui-shot STATE[,STATE...] light|dark OUTDIR\n");
    return 2;
  }
  const QString names = QString::fromLocal8Bit(argv[1]);
  const std::string appearanceName = argv[2];
  const QString outDir = QString::fromLocal8Bit(argv[3]);
  const auto appearance = appearanceFromName(appearanceName);
  std::vector<const ScreenState*> states;
  for (const QString& name : names.split(',', Qt::SkipEmptyParts)) {
    const ScreenState* state = findScreenState(name.toStdString());
    if (!state) {
      std::fprintf(stderr, "qx-host-ui-shot: unknown state %s\n", qPrintable(name));
      return 2;
    }
    states.push_back(state);
  }
  if (!appearance || states.empty()) {
    std::fprintf(stderr, "qx-host-ui-shot: unknown state or appearance\n");
    return 2;
  }
  const bool xcb = std::getenv("DISPLAY") != nullptr && std::getenv("QX_SHOT_OFFSCREEN") == nullptr;
  TestEnv::prepare(xcb);
  QDir().mkpath(outDir);
  QApplication app(argc, argv);
  TestEnv::apply(*appearance);
  int rc = 0;
  for (const ScreenState* state : states)
    if (shoot(*state, *appearance, appearanceName, outDir, xcb) != 0) rc = 1;
  std::fflush(stdout);
  return rc;
}
