// The real app on a private X server and session bus, walked with the pointer and the keyboard
// as a user would: first run, a code, a pairing answered in the first-run window, a connection
// answered by keyboard in the approval window, the visitor, disconnect, and a refused pairing.
// The link and code are read and passed on, never printed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/capture/ScreenGrabber.hpp"
#include "platform/video/PngWriter.hpp"
#include "testing/DbusDaemon.hpp"
#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/XvfbServer.hpp"

namespace qx {
namespace {

using namespace std::chrono_literals;
using testing::DbusDaemon;
using testing::XvfbServer;
namespace fs = std::filesystem;

// A UDP port on loopback nobody holds right now.
std::uint16_t freePort() {
  // The port in the address stays 0, which lets the kernel choose a free one; getsockname then
  // reads the choice, and closing the socket leaves it for the app.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One entry of the UI map. The rectangle is in screen coordinates: click sends the pointer to its
// centre, and windowId compares it with what X reports.
struct Control {
  std::string window;
  int x = 0, y = 0, w = 0, h = 0;
  bool enabled = false, focused = false;
  std::string name;
  QPoint centre() const { return {x + w / 2, y + h / 2}; }
};

// The app's UI map: each window's last recorded layout.
class UiMapFile {
 public:
  explicit UiMapFile(fs::path path) : path_(std::move(path)) {}
  // Reads the whole file again, one JSON object a line. A window's own entry starts a new layout
  // and drops the controls recorded before it, so what remains is the latest layout of each
  // window. A line that does not parse gives an empty object and lands under the empty window
  // name, where no lookup goes.
  void reload() {
    layouts_.clear();
    std::ifstream in(path_);
    std::map<std::string, std::vector<Control>> current;
    for (std::string line; std::getline(in, line);) {
      const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      Control c;
      c.window = o["window"].toString().toStdString();
      c.name = o["objectName"].toString().toStdString();
      c.x = o["x"].toInt(), c.y = o["y"].toInt(), c.w = o["w"].toInt(), c.h = o["h"].toInt();
      c.enabled = o["enabled"].toBool(), c.focused = o["focused"].toBool();
      if (o["isWindow"].toBool()) layouts_[c.window].clear();
      layouts_[c.window].push_back(c);
    }
  }
  // The named control in the window's last layout.
  std::optional<Control> find(const std::string& window, const std::string& name) {
    reload();
    for (const auto& c : layouts_[window])
      if (c.name == name && c.w > 0 && c.h > 0) return c;
    return std::nullopt;
  }
  // The window's named controls, for failure messages.
  std::string names(const std::string& window) {
    reload();
    std::string out;
    for (const auto& c : layouts_[window])
      if (!c.name.empty()) out += c.name + (c.enabled ? " " : "(disabled) ");
    return out;
  }
  // Unlike find, this counts controls of any size.
  std::size_t count(const std::string& window, const std::string& prefix) {
    reload();
    std::size_t n = 0;
    for (const auto& c : layouts_[window]) n += c.name.starts_with(prefix) ? 1 : 0;
    return n;
  }

 private:
  fs::path path_;
  std::map<std::string, std::vector<Control>> layouts_;
};

// Everything the walk needs around the app: display, two buses, folders, UI map and screenshots.
// Members are destroyed in reverse order, so the scratch folder, declared first, goes last, after
// the servers.
struct Walk {
  testing::ScratchDir home{"qx-host-walk"};
  std::unique_ptr<XvfbServer> x;
  std::unique_ptr<DbusDaemon> system, session;
  fs::path shots;
  int step = 0;
  UiMapFile map;

  Walk() : map(home.path() / "ui-map.jsonl") {
    x = std::make_unique<XvfbServer>(XvfbServer::Options{1920, 1080});
    system = std::make_unique<DbusDaemon>();
    DbusDaemon::Options options;
    options.type = DbusDaemon::Type::session;
    session = std::make_unique<DbusDaemon>(options);
    // The runtime folder is then restricted to its owner, as the XDG rules ask of XDG_RUNTIME_DIR.
    for (const char* dir : {"data", "config", "share", "runtime"}) fs::create_directories(home.path() / dir);
    ::chmod((home.path() / "runtime").c_str(), 0700);
    // Pictures go outside the scratch folder so that they remain after the test.
    shots = fs::path(QX_ARTIFACTS_DIR) / "host-walk";
    fs::create_directories(shots);
  }
  // Options for the app under test. The environment points it at the private display, buses and
  // folders, so it does not touch the desktop of whoever runs the test; QX_UI_MAP names the file
  // that map reads.
  testing::ProcessOptions app(std::uint16_t port) const {
    testing::ProcessOptions o;
    o.argv = {QX_HOST_APP_BINARY, "--data", (home.path() / "data").string(), "--port", std::to_string(port), "--loopback-only",
              "--no-advertise"};
    o.setEnv = {{"DISPLAY", x->displayName()},
                {"DBUS_SYSTEM_BUS_ADDRESS", system->address()},
                {"DBUS_SESSION_BUS_ADDRESS", session->address()},
                {"XDG_DATA_HOME", (home.path() / "share").string()},
                {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"QX_UI_MAP", (home.path() / "ui-map.jsonl").string()},
                {"LSAN_OPTIONS", "suppressions=" QX_LSAN_SUPPRESSIONS}};
    // Values inherited from the caller's shell must not reach the app. XDG_SESSION_ID, for one, is
    // what SessionLockReader tries first.
    o.unsetEnv = {"REAL_INPUT", "REAL_CAPTURE", "XDG_SESSION_ID", "QX_APPEARANCE"};
    o.logPath = (home.path() / "app.log").string();
    return o;
  }
  // Options for the second program, which plays the remote device. Each run gets a log name of its
  // own, so that later checks read only that run's words.
  testing::ProcessOptions probe(std::vector<std::string> args, const std::string& log) const {
    testing::ProcessOptions o;
    o.argv = {QX_PROBE_BINARY};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.logPath = (home.path() / log).string();
    return o;
  }
  std::string read(const std::string& log) const {
    const auto bytes = testing::readAll(home.path() / log);
    return std::string(bytes.begin(), bytes.end());
  }
  std::optional<Control> waitFor(const std::string& window, const std::string& name, std::chrono::milliseconds limit = 15s) {
    std::optional<Control> c;
    // Each poll reads the map file again, so a control is found once the app has recorded it.
    testing::waitFor([&] { return (c = map.find(window, name)).has_value() && c->enabled; }, limit);
    return c;
  }
  // Clicks the control's centre, then grabs the screen into the artefacts folder.
  bool click(const std::string& window, const std::string& name) {
    const auto c = waitFor(window, name);
    if (!c) return false;
    const QPoint p = c->centre();
    // Moving and pressing in one xdotool run keeps the two steps together and in order.
    const auto r = x->runTool({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
    shoot(window + "-" + name);
    return r.ok();
  }
  // The whole screen into the artefacts folder; a picture that cannot be taken fails nothing.
  void shoot(const std::string& what) {
    // The condition is never true, so this is simply a pause of 150 ms.
    testing::waitFor([] { return false; }, 150ms);  // the click's repaint
    // Connected at the first picture and then kept for the rest of the walk.
    if (!grabber) grabber = ScreenGrabber::connect(x->displayName(), {0, 0, 1920, 1080}, ShmMode::none, 1, false);
    if (!grabber) return;
    // The number rises only when a picture was grabbed, so the file names count up without gaps
    // from failed grabs.
    if (auto picture = grabber->grab()) (void)png.write(*picture, shots / (std::to_string(++step) + "-" + what + ".png"));
  }
  // Declared after x, so it is destroyed while the X server still exists.
  std::unique_ptr<ScreenGrabber> grabber;
  PngWriter png;
  std::optional<std::string> clipboard() const {
    const auto r = x->runTool({"xclip", "-o", "-selection", "clipboard"});
    // An empty clipboard counts as no answer, which lets callers poll until something has been
    // copied.
    if (!r.ok() || r.out.empty()) return std::nullopt;
    return r.out;
  }
  // The raw output with its newline; it serves only for comparison with another reading.
  std::string focusedWindow() const { return x->runTool({"xdotool", "getwindowfocus"}).out; }
  // The X window whose geometry is the map's rectangle for window.
  std::optional<std::string> windowId(const std::string& window, const std::string& title) {
    // A window's own entry carries the window's name as its object name, hence the same argument
    // twice.
    const auto c = waitFor(window, window);
    if (!c) return std::nullopt;
    // Several windows may match the title, which xdotool takes as a regular expression, so the
    // geometry decides between them.
    const auto ids = x->runTool({"xdotool", "search", "--onlyvisible", "--name", title});
    std::istringstream lines(ids.out);
    for (std::string id; std::getline(lines, id);) {
      const auto g = x->runTool({"xdotool", "getwindowgeometry", "--shell", id}).out;
      // A value that was not printed stays -1; a width or height of -1 cannot match, since find
      // returns only controls with an area.
      int gx = -1, gy = -1, gw = -1, gh = -1;
      std::istringstream kv(g);
      for (std::string l; std::getline(kv, l);) {
        if (l.starts_with("X=")) gx = std::stoi(l.substr(2));
        if (l.starts_with("Y=")) gy = std::stoi(l.substr(2));
        // For "WIDTH=320" the number starts after six characters.
        if (l.starts_with("WIDTH=")) gw = std::stoi(l.substr(6));
        if (l.starts_with("HEIGHT=")) gh = std::stoi(l.substr(7));
      }
      if (gx == c->x && gy == c->y && gw == c->w && gh == c->h) return id;
    }
    return std::nullopt;
  }
};

bool onPath(const std::string& tool) {
  // An unset PATH is read as empty, so no tool is found and the test asks for a skip.
  std::istringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

// A process that is still running or was ended by a signal gives -1, which no real exit code (0 to
// 255) equals.
int exitCode(std::optional<int> status) { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

TEST(HostAppWalk, FirstRunPairingApprovalVisitorAndARefusal) {
  QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason());
  QX_REQUIRE_OR_SKIP(DbusDaemon::available(), DbusDaemon::unavailableReason());
  for (const char* tool : {"xdotool", "xclip"})
    QX_REQUIRE_OR_SKIP(onPath(tool), std::string(tool) + " is not installed");
  Walk w;
  const std::uint16_t port = freePort();
  auto app = testing::ChildProcess::spawn(w.app(port));

  // 1. The first run: a code, its link copied.
  ASSERT_TRUE(w.click("first-run", "let-new-device-in")) << w.read("app.log");
  ASSERT_TRUE(w.click("first-run", "copy-link"));
  std::optional<std::string> link;
  // The click returns before the app has necessarily filled the clipboard, so the link is polled
  // for.
  ASSERT_TRUE(testing::waitFor([&] { return (link = w.clipboard()).has_value(); }, 10s)) << "nothing on the clipboard";
  const std::string device = (w.home.path() / "device.json").string();

  // 2. A pairing answered in the first-run window.
  auto pairing = testing::ChildProcess::spawn(w.probe({"pair", *link, "--save", device}, "pair.log"));
  ASSERT_TRUE(w.click("first-run", "let-in")) << w.read("app.log");
  EXPECT_EQ(exitCode(pairing.waitExit(20s)), 0) << w.read("pair.log");
  EXPECT_NE(w.read("pair.log").find(" paired"), std::string::npos) << w.read("pair.log");
  ASSERT_TRUE(w.click("first-run", "done"));

  // 3. Ask first; the connection question answered by keyboard in the approval window, which
  // did not take the keyboard when it came up.
  ASSERT_TRUE(w.click("panel", "ask-first"));
  // Taken before the question appears, to compare with the focus once the approval window is up.
  const std::string focusBefore = w.focusedWindow();
  auto watch = testing::ChildProcess::spawn(w.probe({"watch", "--device", device, "--frames", "30"}, "watch.log"));
  const auto started = std::chrono::steady_clock::now();
  // Times since the probe started, collected in timeline and shown only if the watch fails.
  const auto since = [&] { return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()) + " ms"; };
  std::string timeline;
  ASSERT_TRUE(w.waitFor("approval", "let-in")) << w.read("app.log");
  timeline += "question " + since();
  EXPECT_EQ(w.focusedWindow(), focusBefore);
  const auto approval = w.windowId("approval", "^QX Host$");
  ASSERT_TRUE(approval);
  // The window left the focus where it was, so the test hands it the keyboard; --sync waits until
  // the focus has moved.
  ASSERT_TRUE(w.x->runTool({"xdotool", "windowfocus", "--sync", *approval}).ok());
  bool focused = false;
  // At most six Tabs, each with 400 ms for the app to record the new focus, about 2.4 s in all.
  // The loop stops at let-in, so that Space presses that button and not another.
  for (int i = 0; i < 6 && !focused; ++i) {
    w.x->runTool({"xdotool", "key", "Tab"});
    focused = testing::waitFor([&] { auto c = w.map.find("approval", "let-in"); return c && c->focused; }, 400ms);
  }
  ASSERT_TRUE(focused) << "Tab never reached let-in";
  w.x->runTool({"xdotool", "key", "space"});
  timeline += ", answered " + since();
  // Key presses do not go through click, so the picture is taken here.
  w.shoot("approval-space");
  EXPECT_TRUE(w.waitFor("panel", "disconnect", 15s)) << w.read("app.log");
  // The probe ends by itself after its 30 frames, so success is exit code 0.
  EXPECT_EQ(exitCode(watch.waitExit(60s)), 0) << w.read("watch.log") << timeline;
  EXPECT_NE(w.read("watch.log").find("frames "), std::string::npos) << w.read("watch.log");
  // The probe leaves saying it may come back: the visitor stays, away, until sent off.
  ASSERT_TRUE(w.click("panel", "disconnect")) << w.map.names("panel");
  EXPECT_TRUE(w.waitFor("panel", "let-new-device-in", 15s)) << "the status block did not return: " << w.map.names("panel");

  // 4. A visitor let in by the pointer, then disconnected.
  auto endless = testing::ChildProcess::spawn(w.probe({"watch", "--device", device, "--frames", "100000"}, "endless.log"));
  // Asking first is still switched on from step 3, so this connection raises the question again.
  ASSERT_TRUE(w.click("approval", "let-in")) << w.read("app.log");
  ASSERT_TRUE(w.click("panel", "disconnect")) << w.map.names("panel") << "\n" << w.map.names("approval");
  // Being cut off must not look like success to the probe; its log then names the host as the one
  // that ended the session.
  EXPECT_NE(exitCode(endless.waitExit(30s)), 0);
  EXPECT_NE(w.read("endless.log").find("the host ended the session"), std::string::npos) << w.read("endless.log");

  // 5. A second pairing, refused in the approval window.
  ASSERT_TRUE(w.click("panel", "let-new-device-in"));
  ASSERT_TRUE(w.click("panel", "copy-link"));
  std::optional<std::string> second;
  // Until the new copy lands, the clipboard may still hold the first link, so only a different
  // text counts.
  ASSERT_TRUE(testing::waitFor([&] { return (second = w.clipboard()) && *second != *link; }, 10s)) << "no new link";
  // A file name of its own keeps this attempt away from the device saved in step 2.
  auto refused = testing::ChildProcess::spawn(w.probe({"pair", *second, "--save", device + ".2"}, "refused.log"));
  ASSERT_TRUE(w.click("approval", "refuse")) << w.read("app.log");
  EXPECT_NE(exitCode(refused.waitExit(30s)), 0);
  EXPECT_NE(w.read("refused.log").find("refused"), std::string::npos) << w.read("refused.log");
  // Exactly one remove control: the device paired in step 2 is listed and the refused one is not.
  EXPECT_TRUE(testing::waitFor([&] { return w.map.count("panel", "remove-") == 1; }, 10s)) << "the panel does not list one device";

  ::kill(app.pid(), SIGTERM);
  // One SIGTERM should lead to an ordinary quit with code 0; death by the signal itself would read
  // as -1.
  EXPECT_EQ(exitCode(app.waitExit(15s)), 0) << w.read("app.log");
}

}  // namespace
}  // namespace qx
