#pragma once
// Looks at a window's screenshot and its UI map as a user would: the ground, the fills, every
// listed control present and drawn in its colours, no text cut off, nothing overlapping or off
// the screen, the QR image readable.
#include <QByteArray>
#include <QImage>
#include <QRect>

#include <optional>
#include <string>
#include <vector>

#include "host/core/views/Palette.hpp"

namespace qx {

struct MapEntry {
  std::string window, objectName, name;
  // objectName, else the accessible name: what a finding calls it.
  const std::string& label() const { return objectName.empty() ? name : objectName; }
  QRect rect;  // global
  QRect visible;  // global: the part a scroll area leaves showing
  bool enabled = true, elided = false, text = false, button = false;
  std::vector<std::string> roles;
  std::string fill;
};

struct Shot {
  QImage image;
  Appearance appearance = Appearance::light;
  QRect window;                 // global; the image's origin is its top left
  QRect viewport;               // global: the window less its scroll bars
  bool scrolls = false;         // the content is larger than the viewport
  std::vector<MapEntry> items;  // the last recorded layout, the window excluded
  const MapEntry* find(const std::string& objectName) const;
  QRect local(const QRect& global) const { return global.translated(-window.topLeft()); }
};

// Reads BASE.png and the last layout in BASE.json.
std::optional<Shot> loadShot(const std::string& base, Appearance appearance);

struct Finding {
  std::string probe;  // ground, fill, present, clip, overlap, qr, appearance
  std::string element;
  QRect rect;  // in the image
  std::string what;
};

struct ShotExpectations {
  std::vector<std::string> present;
  QRect screen;                          // the available geometry
  std::optional<QByteArray> linkDigest;  // SHA-256 of the link the QR image must hold
  bool leftGround = true;                // false: a pane of its own colour on the left (first run)
};

std::vector<Finding> checkShot(const Shot& shot, const ShotExpectations& expect);
// The dark image has the light one's rectangles.
std::vector<Finding> checkAppearances(const Shot& light, const Shot& dark);
// The text a QR image in rect holds, if a scanner reads one.
std::optional<std::string> decodeQr(const QImage& image, const QRect& rect);
// The image with each finding's rectangle outlined.
QImage outlined(const QImage& image, const std::vector<Finding>& findings);
std::string describe(const std::vector<Finding>& findings);

}  // namespace qx
