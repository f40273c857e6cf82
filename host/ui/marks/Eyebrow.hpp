#pragma once
// A small upper-case caption above a block.
#include "host/ui/theme/ThemeText.hpp"

namespace qx {

class Eyebrow : public ThemeText {
  Q_OBJECT
 public:
  explicit Eyebrow(const QString& text, QWidget* parent = nullptr);
};

}  // namespace qx
