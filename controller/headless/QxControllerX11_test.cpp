// qx-controller against qx-host --screen x11 under Xvfb: the picture painted on the screen
// arrives, typed text and a click reach a window, and choosing the other monitor changes the
// picture's size.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "controller/headless/ControllerOutput_test.hpp"
#include "kit/media/SyntheticPicture.hpp"
#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/XEventRecorder.hpp"
#include "testing/XvfbServer.hpp"
#include "testing/media/VideoStreams.hpp"
#include "testing/media/XPainter.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(QxControllerX11, ThePaintedPictureArrivesInputReachesAWindowAndTheOtherMonitorHasItsSize) {
  QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
  const auto ffmpeg = findExecutable("ffmpeg");
  QX_REQUIRE_OR_SKIP(ffmpeg.has_value(), "ffmpeg is not installed");
  XvfbServer x(XvfbServer::Options(1280, 800));
  // Two monitors: A (800 × 600) at the top left, B (480 × 800) beside it.
  ASSERT_TRUE(x.runTool({"xrandr", "--setmonitor", "A", "800/211x600/159+0+0", "none"}).ok());
  ASSERT_TRUE(x.runTool({"xrandr", "--setmonitor", "B", "480/127x800/211+800+0", "none"}).ok());
  XPainter painter(x.displayName());
  auto painted = PixelBuffer::allocate(PixelFormat::bgra, 1280, 800);
  paintSyntheticDesktop(painted, 7);
  painter.put(painted, 0, 0);

  ScratchDir folder("qx-controller-x11");
  QxHostProcess::Options options;
  options.binary = QX_HOST_BINARY;
  options.arguments = {"--screen", "x11", "--loopback-only", "--no-advertise", "--pair", "--approve", "yes"};
  options.env = {{"DISPLAY", x.displayName()}};
  QxHostProcess host(options);
  auto link = host.waitForLink();
  ASSERT_TRUE(link.has_value()) << host.printable();

  const auto store = folder.path() / "paired-macs.json";
  auto run = [&](std::vector<std::string> args, std::string_view input = {}) {
    ProcessOptions o;
    o.argv = {QX_CONTROLLER_BINARY, "--store", store.string(), "--loopback-only", "--timeout", "30"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return runProcess(o, 60s, input);
  };
  const auto paired = run({"pair", "-"}, *link + "\n");
  ASSERT_TRUE(paired.ok()) << withoutSecrets(paired.describe(), {*link});
  std::string id;
  for (const auto& j : jsonLines(paired.out)) {
    if (j["t"] == "paired") id = j.value("id", "");
  }
  ASSERT_FALSE(id.empty());

  // The picture of monitor A: the painted picture's top-left 800 × 600.
  struct Seen {
    std::vector<std::pair<std::string, std::pair<int, int>>> frames;  // file, size
    std::uint32_t otherDisplay = 0;
  };
  auto seen = [](const std::string& out) {
    Seen s;
    for (const auto& j : jsonLines(out)) {
      if (j["t"] == "frame") s.frames.push_back({j.value("file", ""), {j.value("width", 0), j.value("height", 0)}});
      if (j["t"] == "hostInfo") {
        for (const auto& d : j["displays"]) {
          if (d.value("width", 0) == 480) s.otherDisplay = d.value("id", 0u);
        }
      }
    }
    return s;
  };
  const auto snaps = folder.path() / "snaps";
  const auto watched = run({"connect", id, "--seconds", "4", "--snapshots", snaps.string(), "--every", "1",
                            "--quality", "sharpText"});
  ASSERT_TRUE(watched.ok()) << watched.describe() << host.printable();
  const auto first = seen(watched.out);
  ASSERT_FALSE(first.frames.empty()) << watched.out;
  const auto& [file, size] = first.frames.back();
  EXPECT_EQ(size, std::make_pair(800, 600));
  auto picture = readPng(*ffmpeg, file, size.first, size.second);
  ASSERT_FALSE(picture.empty());
  const double db = psnr(picture, painted);
  std::printf("PSNR of the painted picture: %.1f dB\n", db);
  EXPECT_GE(db, 30.0);
  ASSERT_NE(first.otherDisplay, 0u) << watched.out;

  // ASCII, accented and CJK text and a click on monitor A, into a window covering the screen.
  XEventRecorder recorder(x.displayName());
  const std::string text = "Hi caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac";
  const auto script = folder.path() / "script.txt";
  std::ofstream(script) << "text " << text << "\nclick 100 120\nwait-acked\nquit\n";
  // The host lends spare keys for the text and takes them back soon after: the recorder reads
  // along while the controller runs, as a live client does.
  ProcessOptions o;
  o.argv = {QX_CONTROLLER_BINARY, "--store", store.string(), "--loopback-only", "--timeout", "30",
            "connect", id, "--script", script.string()};
  o.logPath = (folder.path() / "typed.out").string();
  auto typing = ChildProcess::spawn(o);
  const auto end = std::chrono::steady_clock::now() + 40s;
  while (typing.running() && std::chrono::steady_clock::now() < end) {
    recorder.drain();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(typing.running()) << readText(o.logPath);
  EXPECT_TRUE(waitFor([&] {
    recorder.drain();
    return recorder.typedText() == text;
  }, 2s)) << recorder.typedText() << " after " << recorder.events().size() << " events\n" << host.printable();
  bool clicked = false;
  for (const auto& e : recorder.events()) {
    clicked = clicked || (e.kind == XEventRecorder::Kind::buttonPress && e.detail == 1 && e.rootX == 100 && e.rootY == 120);
  }
  EXPECT_TRUE(clicked);

  // The other monitor's pictures have its size.
  const auto other = run({"connect", id, "--seconds", "4", "--display", std::to_string(first.otherDisplay),
                          "--snapshots", (folder.path() / "other").string(), "--every", "1"});
  ASSERT_TRUE(other.ok()) << other.describe();
  const auto second = seen(other.out);
  ASSERT_FALSE(second.frames.empty()) << other.out;
  EXPECT_EQ(second.frames.back().second, std::make_pair(480, 800));
}

}  // namespace
}  // namespace qx::testing
