#pragma once
// Deterministic rendering for widget tests, fuzzers, benchmarks and the screenshot tool: set
// before the process's one QApplication, then applied to it.
#include <QApplication>

#include "host/core/views/Palette.hpp"

namespace qx {

class TestEnv {
 public:
  // QT_QPA_PLATFORM (offscreen unless xcb), QT_FONT_DPI=96, QT_SCALE_FACTOR=1 and the generated
  // FONTCONFIG_FILE, in this process's own environment.
  static void prepare(bool xcb = false);
  // Fusion, en_US, animations off, the appearance, the accessible forms.
  static void apply(Appearance appearance = Appearance::light);
  // The process's application, made on first use with prepare() and apply().
  static QApplication& app();
  static const char* fontsConf();
};

}  // namespace qx
