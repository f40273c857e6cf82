// The clipboard adapter on a private X server, with xclip as the other application.
#include "host/platform/QtPasteboard.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/XvfbServer.hpp"

namespace qx {
namespace {

using testing::XvfbServer;

// xclip runs while the event loop turns, so that this process can answer its requests.
std::string xclip(const XvfbServer& x, const testing::ScratchDir& dir, std::vector<std::string> args,
                  std::string input = {}) {
  testing::ProcessOptions o;
  // The third argument is a placeholder, filled below once the pipeline is assembled.
  o.argv = {"sh", "-c", ""};
  std::string command = "xclip -selection clipboard";
  // Single quotes keep the shell from reading anything inside an argument; the arguments
  // themselves must hold no single quote.
  for (const auto& a : args) command += " '" + a + "'";
  // With input, printf feeds it to xclip without adding a newline, so the text can later be
  // compared exactly.
  if (!input.empty()) command = "printf '%s' '" + input + "' | " + command;
  o.argv[2] = command;
  o.setEnv = {{"DISPLAY", x.displayName()}};
  o.logPath = (dir.path() / "xclip.out").string();
  // Removing the log keeps one call from reading the output of the call before.
  std::filesystem::remove(o.logPath);
  auto child = testing::ChildProcess::spawn(o);
  QElapsedTimer timer;
  timer.start();
  while (child.running() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  child.stop();
  const auto bytes = testing::readAll(o.logPath);
  return std::string(bytes.begin(), bytes.end());
}

TEST(QtPasteboard, OurTypesOurClearAndAnotherOwner) {
  QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
  QX_REQUIRE_OR_SKIP(testing::findExecutable("xclip").has_value(), "xclip is not installed (package xclip)");
  XvfbServer x(XvfbServer::Options{320, 240});
  testing::ScratchDir dir("qx-pasteboard");
  // QGuiApplication refers to argc and argv for its whole life, so they and this string are locals
  // declared before it.
  std::string display = x.displayName();
  int argc = 5;
  char a0[] = "pasteboard", a1[] = "-platform", a2[] = "xcb", a3[] = "-display";
  char* argv[] = {a0, a1, a2, a3, display.data(), nullptr};
  QGuiApplication app(argc, argv);
  QtPasteboard board;

  board.clearContents();
  board.declareTypes({"text/plain", "org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType"});
  board.setString("qxremote://pair?v=1", "text/plain");
  // An empty value still counts as set: it takes its type off the missing list, and the entry goes
  // out with the last of the three calls.
  board.setData({}, "org.nspasteboard.ConcealedType");
  board.setData({}, "org.nspasteboard.TransientType");
  const auto ours = board.changeCount();
  EXPECT_EQ(board.changeCount(), ours);  // reading changes nothing

  const std::string targets = xclip(x, dir, {"-t", "TARGETS", "-o"});
  // The hint was never declared; the adapter adds it because the concealed type is present.
  for (const char* type : {"text/plain", "org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType",
                           "x-kde-passwordManagerHint"}) {
    EXPECT_NE(targets.find(type), std::string::npos) << type << " in " << targets;
  }
  EXPECT_EQ(xclip(x, dir, {"-t", "text/plain", "-o"}), "qxremote://pair?v=1");

  // Our clear empties it.
  board.clearContents();
  // With nothing to paste, xclip may leave an error message in the log, so the test looks only for
  // the absence of our text.
  EXPECT_EQ(xclip(x, dir, {"-t", "text/plain", "-o"}).find("qxremote"), std::string::npos);

  // Another owner: the count differs and their text stays.
  board.declareTypes({"text/plain"});
  // One declared type means this single call commits.
  board.setString("ours", "text/plain");
  // The count is 4 here: two clears and two commits. When xclip takes the clipboard it becomes 5,
  // with no write of ours.
  const auto before = board.changeCount();
  xclip(x, dir, {"-i"}, "theirs");
  QElapsedTimer timer;
  timer.start();
  while (board.changeCount() == before && timer.elapsed() < 3000) QCoreApplication::processEvents();
  // The change of owner reaches this process as an event, hence the loop above that turns the
  // event loop until the count moves or 3 s pass.
  EXPECT_NE(board.changeCount(), before);
  EXPECT_EQ(xclip(x, dir, {"-o"}), "theirs");
}

}  // namespace
}  // namespace qx
