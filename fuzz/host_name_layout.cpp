// A device name from anywhere, laid out in the pairing question and a device row at the
// panel's content width: never wider than 328, a finite height, and any elision cut between
// whole characters (grapheme clusters).
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/Check.hpp"
#include "host/core/fakes/HostModelFixture.hpp"
#include "host/ui/testing/TestEnv.hpp"
#include "host/ui/theme/ThemeText.hpp"
#include "host/ui/views/DevicesSection.hpp"
#include "host/ui/views/PairingQuestion.hpp"
#include "kit/protocol/Text.hpp"

namespace {

using namespace qx;

constexpr int kWidth = 328;

HostModelFixture* fixture = nullptr;

HostModelFixture& model() {
  if (!fixture) {
    HostModelFixture::Setup setup;
    setup.memoryDefaults = true;
    fixture = new HostModelFixture(setup);
  }
  return *fixture;
}

// The widget laid out at the width: its width and height stay in bounds.
void checkLaidOut(QWidget& w) {
  const int h = w.hasHeightForWidth() ? w.heightForWidth(kWidth) : w.sizeHint().height();
  CHECK(h >= 0 && h < 1'000'000);
  w.resize(kWidth, std::max(h, 1));
  w.show();
  QCoreApplication::processEvents();
  CHECK(w.width() <= kWidth);
  for (auto* child : w.findChildren<QWidget*>()) {
    if (!child->isVisibleTo(&w)) continue;
    CHECK(child->width() <= kWidth);
    CHECK(child->height() >= 0 && child->height() < 1'000'000);
  }
}

// Elision keeps a prefix of the drawn text that ends between grapheme clusters.
void checkElision(const ThemeText& t, qreal width) {
  const QString drawn = t.drawnText().isEmpty() ? t.text() : t.drawnText();
  QString cut = ThemeText::elideEnd(drawn, QFontMetricsF(t.font()), width);
  if (cut == drawn) return;
  CHECK(cut.endsWith(QChar(0x2026)));
  cut.chop(1);
  while (!drawn.startsWith(cut) && cut.endsWith(QChar(0x2069))) cut.chop(1);
  CHECK(drawn.startsWith(cut));
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, drawn);
  graphemes.setPosition(int(cut.size()));
  CHECK(graphemes.isAtBoundary());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TestEnv::app();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TestEnv::app();
  const std::string name = decodeUTF8({data, size});

  PairingQuestion question(name, [](bool) {});
  checkLaidOut(question);
  // ThemeText has no meta-object of its own, so children are told apart by their C++ type.
  for (auto* w : question.findChildren<QWidget*>())
    if (auto* t = dynamic_cast<ThemeText*>(w)) checkElision(*t, kWidth);

  HostModelFixture& f = model();
  const PairedDevice device = HostModelFixture::device("d0", name);
  f.service().deviceList = {device};
  f.send(HostService::Paired{device});
  std::optional<std::string> removing;
  DevicesView devices(
      f.model(), [&] { return removing; }, [&](std::optional<std::string> id) { removing = std::move(id); },
      DateContext{});
  checkLaidOut(devices);
  for (auto* w : devices.findChildren<QWidget*>()) {
    auto* t = dynamic_cast<ThemeText*>(w);
    if (t && t->text().toStdString() == name) checkElision(*t, std::max(t->width(), 1));
  }
  return 0;
}
