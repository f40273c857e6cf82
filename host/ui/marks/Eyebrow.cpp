/*
 * Presets ThemeText with the eyebrow style, muted ink and no shrinking.
 */
#include "host/ui/marks/Eyebrow.hpp"

namespace qx {

Eyebrow::Eyebrow(const QString& text, QWidget* parent) : ThemeText(text, TypeScale::eyebrow, ColorName::inkMuted, parent) {
  setNeverShrink(true);
}

}  // namespace qx
