// qx-host-ui-shot STATE APPEARANCE OUTDIR: shows one window in a named state as the app would,
// waits for its first completed paint, grabs it and writes STATE-APPEARANCE.png and its UI map
// (.json) into OUTDIR. Screens come from the display the environment names (xcb) or offscreen.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/ui/drawings/MenuBarImage.hpp"
#include "host/ui/screens/ScreenStates.hpp"
#include "host/ui/testing/TestEnv.hpp"
#include "host/ui/theme/Theme.hpp"
#include "host/ui/views/DevicesSection.hpp"
#include "host/ui/views/HostPanel.hpp"
#include "host/ui/windows/HostViews.hpp"

using namespace qx;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: qx-host-ui-shot STATE light|dark OUTDIR\n");
    return 2;
  }
  const std::string stateName = argv[1], appearanceName = argv[2];
  const QString outDir = QString::fromLocal8Bit(argv[3]);
  const ScreenState* state = findScreenState(stateName);
  const auto appearance = appearanceFromName(appearanceName);
  if (!state || !appearance) {
    std::fprintf(stderr, "qx-host-ui-shot: unknown state or appearance\n");
    return 2;
  }
  const bool xcb = std::getenv("DISPLAY") != nullptr && std::getenv("QX_SHOT_OFFSCREEN") == nullptr;
  TestEnv::prepare(xcb);
  QDir().mkpath(outDir);
  const QString base = outDir + "/" + QString::fromStdString(stateName + "-" + appearanceName);
  QFile::remove(base + ".json");
  ::setenv("QX_UI_MAP", (base + ".json").toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  TestEnv::apply(*appearance);

  if (state->window == ScreenState::Window::tray) {
    const bool live = stateName == "tray-live";
    for (int side : {18, 36}) {
      const QImage img = MenuBarImage::image(live, *appearance, 18, side / 18.0);
      QImage flat(img.size(), QImage::Format_ARGB32);
      flat.fill(Theme::instance().color(ColorName::paper));
      QPainter(&flat).drawImage(0, 0, img);
      flat.save(base + "-" + QString::number(side) + ".png");
    }
    return 0;
  }

  auto fixture = makeScreenModel(*state);
  ViewContext context;
  context.model = fixture->shared();
  context.defaults = fixture->defaults;
  context.urlOpener = fixture->opener;
  context.clock = fixture->clock;
  context.build = fixture->build.get();
  context.hasTray = false;
  context.quit = [] {};
  HostViews views(context, {});
  FittedWindow* window = nullptr;
  switch (state->window) {
    case ScreenState::Window::panel:
      views.panelShow();
      if (stateName == "panel-devices-5-confirm") views.panel().panel()->setRemoving("d2");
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
  if (!window) {
    std::fprintf(stderr, "qx-host-ui-shot: the state shows no window\n");
    return 1;
  }
  int rc = 1;
  QTimer::singleShot(400, [&] {
    window->refit();
    QCoreApplication::processEvents();
    QImage image;
    if (xcb && window->windowHandle())
      image = window->screen()->grabWindow(window->winId()).toImage();
    else
      image = window->grab().toImage();
    rc = image.save(base + ".png") ? 0 : 1;
    app.quit();
  });
  QTimer::singleShot(10000, [&] { app.exit(3); });
  app.exec();
  return rc;
}
