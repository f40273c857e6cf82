#pragma once
// With QX_UI_MAP=FILE, each window appends after every layout one JSON line per visible
// element: window, objectName, accessible name, global rectangle, enabled, focused, elided and
// colour roles. Nothing else changes; an unwritable file gives one line on standard error.
class QWidget;

namespace qx {

class UiMap {
 public:
  static void record(QWidget* window);
};

}  // namespace qx
