/*
 * Pins platform, scale, fonts, style, locale and theme so that rendering does not follow the
 * user's settings. Qt reads the environment from prepare() while the application is being built,
 * so that call comes first, and apply() follows once the application exists.
 */
#include "host/ui/testing/TestEnv.hpp"

#include <QLocale>
#include <QStyleFactory>

#include <cstdlib>

#include "host/ui/theme/Accessibility.hpp"
#include "host/ui/theme/Theme.hpp"

namespace qx {

const char* TestEnv::fontsConf() { return QX_FONTS_CONF; }

void TestEnv::prepare(bool xcb) {
  if (!xcb) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  else ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QT_FONT_DPI", "96", 1);
  ::setenv("QT_SCALE_FACTOR", "1", 1);
  ::setenv("FONTCONFIG_FILE", QX_FONTS_CONF, 1);
  ::unsetenv("QT_SCREEN_SCALE_FACTORS");
  ::unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
}

void TestEnv::apply(Appearance appearance) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  Theme::instance().setAnimations(false);
  Theme::instance().setAppearance(appearance);
  installAccessibility();
}

QApplication& TestEnv::app() {
  static int argc = 1;
  static char name[] = "qx-host-ui-test";
  static char* argv[] = {name, nullptr};
  // The initialiser runs once, so later calls do not reset an appearance that an earlier test has
  // changed.
  static QApplication* application = [] {
    prepare(false);
    auto* a = new QApplication(argc, argv);
    apply(Appearance::light);
    return a;
  }();
  return *application;
}

}  // namespace qx
