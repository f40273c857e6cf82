#pragma once
// Accessible forms Qt cannot guess: the toggle as a check box saying "On" or "Off", selectable
// tiles, and the drawings left out of the tree.
class QWidget;

namespace qx {

void installAccessibility();
// Marks a widget's drawing as decoration (no accessible element of its own).
void markDecorative(QWidget* widget);
// A button that is a tile with a selected state.
void markSelectable(QWidget* widget, bool selected);

}  // namespace qx
