// The windows in named states, shown on Xvfb at several screen sizes by qx-host-ui-shot and
// looked at as a user would. The images and maps stay in the artefacts folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <filesystem>
#include <map>
#include <sstream>

#include "host/ui/screens/ScreenCheck.hpp"
#include "host/ui/screens/ScreenStates.hpp"
#include "testing/Require.hpp"
#include "testing/XvfbServer.hpp"

namespace qx {
namespace {

using testing::XvfbServer;
namespace fs = std::filesystem;

// The outcome of one tool run, which covers one appearance and many states. A state for which the
// tool printed no link has no entry in digests, so readers look names up with find() or accept
// that at() throws.
struct Shots {
  bool ok = false;
  std::string failure;
  std::map<std::string, QByteArray> digests;  // per state, of the link in its QR image
};

// Runs the tool for the states in one appearance on the display into dir.
Shots shoot(const XvfbServer& x, const std::vector<std::string>& states, const std::string& appearance, const fs::path& dir) {
  std::string list;
  // The tool splits its first argument on commas, so one process renders the whole list and the
  // timeout below covers all the states together.
  for (const auto& s : states) list += (list.empty() ? "" : ",") + s;
  const auto r = x.runTool({QX_SHOT_TOOL, list, appearance, dir.string()}, std::chrono::seconds(240));
  Shots out;
  out.ok = r.ok();
  if (!out.ok) out.failure = r.describe();
  std::istringstream lines(r.out);
  // Output is read as triples of words split on white space: "link-sha256 panel-code 9f..." stores
  // the decoded bytes under "panel-code". A printed line with another number of words would shift
  // every triple after it.
  for (std::string word, state, hex; lines >> word >> state >> hex;)
    if (word == "link-sha256") out.digests[state] = QByteArray::fromHex(QByteArray::fromStdString(hex));
  return out;
}

// Chooses the states by display width: 1280 gets all of them, 1024 gets three, and 800 and 640 get
// the last four. Each name written here has to exist in screenStates(), since the tool exits with
// 2 on an unknown one and the test dereferences the lookup.
std::vector<std::string> statesFor(int width) {
  if (width >= 1280) {
    std::vector<std::string> all;
    for (const auto& s : screenStates()) all.push_back(s.name);
    return all;
  }
  if (width >= 1024) return {"first-run-fresh", "panel-devices-50-code", "check-problems"};
  return {"panel-ready", "panel-devices-50-code", "first-run-fresh", "first-run-showing"};
}

// Checks one state's light and dark images; a failing image is written beside it, outlined.
void checkState(const ScreenState& state, const fs::path& dir, const QRect& screen, const Shots& light, const Shots& dark) {
  SCOPED_TRACE(state.name);
  // Tray states leave both entries empty, which is what skips the light against dark comparison at
  // the end.
  std::optional<Shot> shots[2];
  const Shots* runs[2] = {&light, &dark};
  for (int i = 0; i < 2; ++i) {
    const auto appearance = i == 0 ? Appearance::light : Appearance::dark;
    const std::string base = (dir / (state.name + (i == 0 ? "-light" : "-dark"))).string();
    // A tray state has no window and no UI map; the tool writes one bare image per side instead,
    // such as "tray-live-light-18.png", so only size and content are checked.
    if (state.window == ScreenState::Window::tray) {
      for (int side : {18, 36}) {
        QImage image;
        // A failed ASSERT returns from this function alone, so the caller still goes on to the
        // next state.
        ASSERT_TRUE(image.load(QString::fromStdString(base + "-" + std::to_string(side) + ".png"))) << base;
        EXPECT_EQ(image.size(), QSize(side, side));
        int ink = 0;
        // The corner pixel stands for the background, so the same count works in light and dark.
        // The picture must therefore leave that corner free.
        const QColor paper = image.pixelColor(0, 0);
        for (int y = 0; y < side; ++y)
          for (int x = 0; x < side; ++x) ink += image.pixelColor(x, y) != paper;
        // Integer division sets the floor: 18 * 18 / 30 is 10, so the small image needs at least
        // 11 differing pixels, and 36 * 36 / 30 is 43, so the large one needs 44.
        EXPECT_GT(ink, side * side / 30) << base << " holds too little of the picture";
      }
      continue;
    }
    shots[i] = loadShot(base, appearance);
    ASSERT_TRUE(shots[i]) << "no image or map at " << base;
    ShotExpectations expect;
    expect.present = state.present;
    expect.screen = screen;
    expect.leftGround = state.window != ScreenState::Window::firstRun;
    // The digest comes from the run of the same appearance, because each run is a separate process
    // that builds its own model. Without an entry the expectation stays unset.
    if (const auto it = runs[i]->digests.find(state.name); it != runs[i]->digests.end()) expect.linkDigest = it->second;
    // These states must come with a digest. Without this check a missing output line would merely
    // leave the expectation empty and go unnoticed here.
    if (state.name == "panel-code" || state.name == "first-run-showing") {
      EXPECT_TRUE(expect.linkDigest) << "the state shows a code, but the tool named no link";
    }
    const auto findings = checkShot(*shots[i], expect);
    // Findings are reported without leaving the loop, so a faulty light image does not keep the
    // dark one from being checked.
    if (!findings.empty()) {
      const std::string failed = base + "-failed.png";
      outlined(shots[i]->image, findings).save(QString::fromStdString(failed));
      ADD_FAILURE() << failed << "\n" << describe(findings);
    }
  }
  if (shots[0] && shots[1]) {
    const auto findings = checkAppearances(*shots[0], *shots[1]);
    EXPECT_TRUE(findings.empty()) << describe(findings);
  }
}

// Gives the test process a Qt application object if it has none; the second test finds the one
// made by the first. QCoreApplication keeps a reference to argc and uses argv for its whole life,
// hence the statics, and the object is never deleted.
struct App {
  App() {
    static int argc = 1;
    static char name[] = "screens-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
};

TEST(Screens, EveryStateAtEachScreenSize) {
  QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
  App app;
  for (const QSize size : {QSize(1280, 800), QSize(1024, 768), QSize(800, 600), QSize(640, 480)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    // Each size gets its own server, which lives until the end of the iteration, so both runs
    // below draw on a display of exactly this size.
    XvfbServer x(XvfbServer::Options(size.width(), size.height()));
    const fs::path dir = fs::path(QX_SCREENS_DIR) / (std::to_string(size.width()) + "x" + std::to_string(size.height()));
    fs::create_directories(dir);
    const auto states = statesFor(size.width());
    const Shots light = shoot(x, states, "light", dir), dark = shoot(x, states, "dark", dir);
    // A failed run ends the whole test here, so the sizes after it are not tried.
    ASSERT_TRUE(light.ok) << light.failure;
    ASSERT_TRUE(dark.ok) << dark.failure;
    for (const auto& name : states) checkState(*findScreenState(name), dir, QRect(QPoint(0, 0), size), light, dark);
  }
}

// Each probe reports the fault planted in a good image.
TEST(Screens, EachProbeReportsItsFault) {
  QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
  App app;
  XvfbServer x(XvfbServer::Options(1280, 800));
  const fs::path dir = fs::path(QX_SCREENS_DIR) / "planted";
  fs::create_directories(dir);
  const ScreenState& state = *findScreenState("panel-code");
  // This one state has everything the faults below need: a QR image, a countdown, and the copy and
  // cancel buttons.
  const Shots light = shoot(x, {state.name}, "light", dir), dark = shoot(x, {state.name}, "dark", dir);
  ASSERT_TRUE(light.ok && dark.ok) << light.failure << dark.failure;
  auto good = loadShot((dir / "panel-code-light").string(), Appearance::light);
  auto goodDark = loadShot((dir / "panel-code-dark").string(), Appearance::dark);
  ASSERT_TRUE(good && goodDark);
  ShotExpectations expect{state.present, QRect(0, 0, 1280, 800), light.digests.at(state.name), true};
  // The unspoilt images must give no findings at all; otherwise a fault below could seem detected
  // because of a finding that was already there.
  ASSERT_EQ(describe(checkShot(*good, expect)), "");
  ASSERT_EQ(describe(checkAppearances(*good, *goodDark)), "");

  auto probesOf = [](const std::vector<Finding>& findings) {
    std::vector<std::string> p;
    for (const auto& f : findings) p.push_back(f.probe + " " + f.element);
    return p;
  };
  // Looks for an exact pair of probe and element and tolerates further findings, since one planted
  // fault may trip several probes.
  auto has = [&](const std::vector<Finding>& findings, const std::string& probe, const std::string& element) {
    for (const auto& f : findings)
      if (f.probe == probe && f.element == element) return true;
    return false;
  };
  // Map rectangles go through local() to become image coordinates. The name has to be in the map,
  // because the result of find() is dereferenced unchecked.
  const auto rectOf = [](const Shot& s, const std::string& name) { return s.local(s.find(name)->rect); };
  // QRect's right() and bottom() are the last pixels inside the rectangle, so the loops include
  // them.
  const auto paint = [](Shot& s, const QRect& r, const QColor& c) {
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) s.image.setPixelColor(x, y, c);
  };
  // The loop does not stop at a match, so the last visible entry with a fill other than white is
  // used. The pointer refers into good->items, which must stay unchanged while the faults run.
  const MapEntry* filled = nullptr;
  for (const auto& e : good->items)
    if (!e.fill.empty() && e.fill != "white" && good->local(e.rect).intersects(good->image.rect())) filled = &e;
  ASSERT_NE(filled, nullptr) << "the state has no filled control to spoil";
  // A plant alters the pixels, the map or nothing, and the probe must notice that the two
  // disagree. The wrong fill covers only a strip 8 pixels wide: for a control 120 wide the right
  // edge moves by -112. The cut text loses 4 pixels at the top and 4 at the bottom, so a height of
  // 20 becomes 12. The dark case changes only the label, not a pixel.
  const struct {
    const char* name;
    std::function<void(Shot&)> plant;
    std::string probe, element;
  } faults[] = {
      {"a wrong fill", [&](Shot& s) { paint(s, s.local(filled->rect).adjusted(0, 0, -s.local(filled->rect).width() + 8, 0), QColor(0, 200, 0)); },
       "fill", filled->objectName},
      {"a hidden element", [&](Shot& s) { paint(s, rectOf(s, "cancel-code"), s.image.pixelColor(2, 2)); }, "present", "cancel-code"},
      {"a text cut by 4 pixels", [&](Shot& s) { for (auto& e : s.items) if (e.objectName == "countdown") e.visible = e.rect = e.rect.adjusted(0, 4, 0, -4); },
       "clip", "countdown"},
      {"a dark image painted light", [&](Shot& s) { s.appearance = Appearance::dark; }, "ground", "window"},
      {"a QR code of another link", [&](Shot&) {}, "qr", "qr"},
      {"two controls on top of each other", [&](Shot& s) { for (auto& e : s.items) if (e.objectName == "cancel-code") e.visible = e.rect = s.find("copy-link")->rect; },
       "overlap", "copy-link and cancel-code"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // Each fault starts from a fresh copy, so faults do not add up. QImage shares its data until
    // written to, and painting on the copy detaches it from the good image.
    Shot spoilt = *good;
    f.plant(spoilt);
    ShotExpectations e = expect;
    // This fault lies in the expectation: the image keeps its real code while the wanted digest is
    // replaced by other bytes of SHA-256 length, 32.
    if (f.probe == "qr") e.linkDigest = QByteArray(32, '\0');
    const auto findings = checkShot(spoilt, e);
    EXPECT_TRUE(has(findings, f.probe, f.element)) << ::testing::PrintToString(probesOf(findings));
  }
  // A dark image with the light one's layout moved by a pixel.
  Shot moved = *goodDark;
  for (auto& e : moved.items)
    if (e.objectName == "copy-link") e.visible = e.rect = e.rect.translated(0, 1);
  EXPECT_TRUE(has(checkAppearances(*good, moved), "appearance", "copy-link"));
}

}  // namespace
}  // namespace qx
