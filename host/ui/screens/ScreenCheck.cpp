/*
 * Compares window screenshots with their recorded layouts and reports each mismatch as a Finding.
 * loadShot() turns an image and a file of JSON lines into a Shot, checkShot() measures its pixels
 * against the map, and checkAppearances() compares the rectangles of two shots without looking at
 * pixels. Map rectangles are global while findings hold image coordinates, so a rectangle passes
 * through Shot::local() before pixels are read. That step only shifts it, so one unit in the map
 * must be one pixel in the image.
 */
#include "host/ui/screens/ScreenCheck.hpp"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <algorithm>
#include <unordered_map>

#include "host/ui/testing/PixelProbe.hpp"
#include "host/ui/theme/Theme.hpp"
#include "testing/QrScan.hpp"

namespace qx {

namespace {

// White is matched by name first and is the same in either appearance. A key the palette does not
// know gives an invalid QColor.
QColor colourOf(const std::string& role, Appearance appearance) {
  if (role == "white") return Theme::toQColor(Palette::white);
  const auto name = Palette::fromKey(role);
  return name ? Theme::toQColor(Palette::resolve(*name, appearance)) : QColor();
}

// The commonest colour in rect: the ground its ink is drawn on.
QColor ground(const QImage& image, const QRect& rect) {
  std::unordered_map<QRgb, int> counts;
  const QRect r = rect & image.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  // Starting below zero lets the first colour win; with no pixels to count the result is black.
  QRgb best = 0;
  int n = -1;
  for (const auto& [rgb, c] : counts)
    if (c > n) best = rgb, n = c;
  return QColor::fromRgb(best);
}

// One channel is enough, and the difference must exceed the threshold: with 64, a channel of 190
// against 255 is ink and 191 is not.
bool inkAgainst(const QColor& pixel, const QColor& fill, int threshold) {
  return std::abs(pixel.red() - fill.red()) > threshold || std::abs(pixel.green() - fill.green()) > threshold ||
         std::abs(pixel.blue() - fill.blue()) > threshold;
}

}  // namespace

const MapEntry* Shot::find(const std::string& objectName) const {
  for (const auto& e : items)
    if (e.objectName == objectName) return &e;
  return nullptr;
}

// Gives nothing if the image cannot be loaded, the map cannot be opened, or no line described a
// window with an area. The map holds one JSON object per line, so each line is parsed on its own.
std::optional<Shot> loadShot(const std::string& base, Appearance appearance) {
  Shot shot;
  shot.appearance = appearance;
  if (!shot.image.load(QString::fromStdString(base + ".png"))) return std::nullopt;
  shot.image = shot.image.convertToFormat(QImage::Format_RGB32);
  QFile file(QString::fromStdString(base + ".json"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  std::string windowName;
  while (!file.atEnd()) {
    const QJsonObject o = QJsonDocument::fromJson(file.readLine()).object();
    MapEntry e;
    e.window = o["window"].toString().toStdString();
    e.objectName = o["objectName"].toString().toStdString();
    e.name = o["name"].toString().toStdString();
    e.rect = QRect(o["x"].toInt(), o["y"].toInt(), o["w"].toInt(), o["h"].toInt());
    const QJsonArray v = o["visible"].toArray();
    // An entry without four numbers here counts as wholly visible, so checkShot() does not skip it
    // as scrolled.
    e.visible = v.size() == 4 ? QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()) : e.rect;
    e.enabled = o["enabled"].toBool(true);
    e.elided = o["elided"].toBool();
    e.text = o["text"].toBool();
    e.button = o["button"].toBool();
    e.fill = o["fill"].toString().toStdString();
    for (const auto& r : o["roles"].toArray()) e.roles.push_back(r.toString().toStdString());
    // Each layout starts with the window's own line; only the last one counts.
    if (o["isWindow"].toBool()) {
      shot.window = e.rect;
      const QJsonArray v = o["viewport"].toArray();
      shot.viewport = v.size() == 4 ? QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()) : e.rect;
      shot.scrolls = o["scrolls"].toBool();
      shot.items.clear();
      continue;
    }
    shot.items.push_back(std::move(e));
  }
  if (shot.window.isEmpty()) return std::nullopt;
  return shot;
}

std::vector<Finding> checkShot(const Shot& shot, const ShotExpectations& expect) {
  std::vector<Finding> out;
  const QImage& img = shot.image;
  const PixelProbe probe(img);
  const QColor paper = Theme::toQColor(Palette::resolve(ColorName::paper, shot.appearance));
  const QRect inside = img.rect();
  // Ground: the corners of the content's area, inside the panel's frame.
  const QRect area = shot.local(shot.viewport) & img.rect();
  // QRect's right and bottom are the last pixel inside, so an area 300 wide starting at 0 gives 2
  // and 297 here.
  const int left = std::max(area.left(), 0) + 2, right = std::min(area.right(), img.width() - 1) - 2;
  const int top = std::max(area.top(), 0) + 2, bottom = std::min(area.bottom(), img.height() - 1) - 2;
  // Content scrolled under the lower corners may have its own colour there.
  std::vector<QPoint> corners = {{right, top}};
  if (expect.leftGround) corners.push_back({left, top});
  if (!shot.scrolls) {
    corners.push_back({right, bottom});
    if (expect.leftGround) corners.push_back({left, bottom});
  }
  for (const QPoint& c : corners)
    if (!probe.near(c.x(), c.y(), paper, 2))
      out.push_back({"ground", "window", QRect(c - QPoint(2, 2), QSize(5, 5)),
                     "corner is " + probe.at(c.x(), c.y()).name().toStdString() + ", paper is " + paper.name().toStdString()});
  if (!expect.screen.isEmpty() && !expect.screen.contains(shot.window))
    out.push_back({"overlap", "window", img.rect(), "the window leaves the screen's available area"});
  for (const auto& e : shot.items) {
    const QRect r = shot.local(e.rect);
    // Scrolled out of view, or partly: a scroll area's edge is no cut.
    if (!inside.contains(r) || r.isEmpty() || e.visible != e.rect) continue;
    if (!e.fill.empty()) {
      const QColor want = colourOf(e.fill, shot.appearance);
      // Near the left edge at half height, to sample the fill beside a label rather than on it.
      const QPoint at(r.left() + 3, r.center().y());
      if (!probe.near(at.x(), at.y(), want, 6))
        out.push_back({"fill", e.objectName, r, "fill is " + probe.at(at.x(), at.y()).name().toStdString() + ", " + e.fill +
                                                    " is " + want.name().toStdString()});
    }
    if (e.text && !e.elided && r.width() > 2 && r.height() > 2) {
      // Glyphs may touch their box (descenders reach its last row, stems its first column); a
      // cut line shows as an edge row as dense with ink as the text's densest row.
      const QColor g = ground(img, r);
      auto rowInk = [&](int y) {
        int n = 0;
        for (int x = r.left(); x <= r.right(); ++x) n += inkAgainst(probe.at(x, y), g, 64);
        return n;
      };
      int densest = 0;
      for (int y = r.top(); y <= r.bottom(); ++y) densest = std::max(densest, rowInk(y));
      // Half the densest row marks a cut, with a floor of 3 so that sparse text is not reported
      // for a stray pixel or two. A densest row of 40 gives 20; one of 4 gives 3.
      const int top = rowInk(r.top()), bottom = rowInk(r.bottom()), limit = std::max(3, densest / 2);
      if (top >= limit || bottom >= limit)
        out.push_back({"clip", e.label(), r,
                       "a line is cut (ink on its top row " + std::to_string(top) + ", bottom row " + std::to_string(bottom) +
                           ", densest row " + std::to_string(densest) + ")"});
    }
  }
  // Expected elements that lie in the image. They stay here even if they then fail the ink or
  // colour test, so they still take part in the overlap test.
  std::vector<const MapEntry*> shown;
  for (const auto& name : expect.present) {
    const MapEntry* e = shot.find(name);
    if (!e || e->rect.isEmpty()) {
      out.push_back({"present", name, {}, "not in the map"});
      continue;
    }
    const QRect r = shot.local(e->visible);
    if (r.isEmpty() || !inside.contains(r)) continue;  // reached by scrolling
    shown.push_back(e);
    const QColor g = e->fill.empty() ? ground(img, r) : colourOf(e->fill, shot.appearance);
    if (probe.inkPixels(r, g, 64) < 12) {
      out.push_back({"present", name, r, "holds no ink"});
      continue;
    }
    // The last role is taken as the text's colour. Smoothed glyph edges blend with the ground,
    // hence the wide tolerance and the low count of four.
    if (!e->roles.empty()) {
      const QColor text = colourOf(e->roles.back(), shot.appearance);
      if (probe.pixelsNear(r, text, 32) < 4)
        out.push_back({"present", name, r, "holds nothing in its colour " + e->roles.back()});
    }
  }
  // Each pair is compared once. Rectangles that only touch do not intersect: one covering x 0 to 9
  // and one starting at 10 pass.
  for (std::size_t i = 0; i < shown.size(); ++i)
    for (std::size_t j = i + 1; j < shown.size(); ++j)
      if (shown[i]->visible.intersects(shown[j]->visible))
        out.push_back({"overlap", shown[i]->objectName + " and " + shown[j]->objectName,
                       shot.local(shown[i]->visible.intersected(shown[j]->visible)), "they overlap"});
  // A code partly out of view is passed over, while a missing or unreadable one is reported, and
  // so is one holding other text. The digest is compared as raw bytes, not as hex.
  if (expect.linkDigest) {
    const MapEntry* qr = shot.find("qr");
    const bool whole = qr && qr->visible == qr->rect && inside.contains(shot.local(qr->rect));
    const auto text = whole ? decodeQr(img, shot.local(qr->rect)) : std::nullopt;
    if (qr && !whole) {
      // Reached by scrolling: read where it shows whole.
    } else if (!text)
      out.push_back({"qr", "qr", qr ? shot.local(qr->rect) : QRect(), "no QR code could be read"});
    else if (QCryptographicHash::hash(QByteArray::fromStdString(*text), QCryptographicHash::Sha256) != *expect.linkDigest)
      out.push_back({"qr", "qr", shot.local(qr->rect), "the QR code holds another link"});
  }
  return out;
}

std::vector<Finding> checkAppearances(const Shot& light, const Shot& dark) {
  std::vector<Finding> out;
  if (light.window.size() != dark.window.size())
    out.push_back({"appearance", "window", dark.image.rect(), "the dark window has another size"});
  // Elements by name and, for repeated names, by their order.
  auto keyed = [](const Shot& s) {
    // Two elements labelled row become row#0 and row#1, so a repeated label is compared with its
    // counterpart at the same place in the order.
    std::unordered_map<std::string, int> seen;
    std::unordered_map<std::string, QRect> rects;
    for (const auto& e : s.items) rects.emplace(e.label() + "#" + std::to_string(seen[e.label()]++), s.local(e.rect));
    return rects;
  };
  const auto lightRects = keyed(light), darkRects = keyed(dark);
  // Finds what the dark shot moved or added; an element that only the light shot has shows up in
  // the count below. The counter is cut off at the last #, since a label may contain that sign
  // itself.
  for (const auto& [key, rect] : darkRects) {
    const auto it = lightRects.find(key);
    if (it == lightRects.end() || it->second != rect)
      out.push_back({"appearance", key.substr(0, key.rfind('#')), rect, "moved, resized or added in the dark appearance"});
  }
  if (lightRects.size() != darkRects.size())
    out.push_back({"appearance", "window", dark.image.rect(), "the dark window holds other elements"});
  return out;
}

std::optional<std::string> decodeQr(const QImage& image, const QRect& rect) {
  const QRect r = rect & image.rect();
  if (r.isEmpty()) return std::nullopt;
  // A QR scanner needs a light border around the code, so the crop is set into a white buffer. A
  // crop of 100 by 100 makes 132 by 132, and its first pixel lands at index 16 * 132 + 16 = 2128.
  const int margin = 16;
  const int w = r.width() + 2 * margin, h = r.height() + 2 * margin;
  std::vector<unsigned char> gray(static_cast<std::size_t>(w * h), 255);
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x)
      gray[static_cast<std::size_t>((y + margin) * w + x + margin)] = static_cast<unsigned char>(qGray(image.pixel(r.x() + x, r.y() + y)));
  return testing::scanQr(gray, w, h);
}

// Paints on a copy, so the given image keeps its pixels.
QImage outlined(const QImage& image, const std::vector<Finding>& findings) {
  QImage out = image.convertToFormat(QImage::Format_RGB32);
  QPainter p(&out);
  p.setPen(QPen(QColor(255, 0, 255), 2));
  p.setBrush(Qt::NoBrush);
  // A finding without a place, such as an element missing from the map, has an empty rectangle and
  // appears only in describe().
  for (const auto& f : findings)
    if (!f.rect.isEmpty()) p.drawRect(f.rect.adjusted(-1, -1, 1, 1));
  return out;
}

std::string describe(const std::vector<Finding>& findings) {
  std::string s;
  for (const auto& f : findings) s += "  " + f.probe + " " + f.element + ": " + f.what + "\n";
  return s;
}

}  // namespace qx
