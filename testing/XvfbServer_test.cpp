/*
 * Starts real Xvfb servers and checks them from outside: over an xcb connection, by running X
 * tools, and through /proc for process state. The tool tests share one server that lives as long
 * as their suite, while the other tests start servers of their own because they stop them, start
 * several at once or change their options. The orphan check needs two processes: this binary runs
 * itself again with one disabled test selected, that child starts a server and dies, and the
 * parent watches the PID the child left in a file.
 */
#include "testing/XvfbServer.hpp"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// xkb.h names a struct member "explicit", which C++ cannot parse; only its id is needed.
extern "C" xcb_extension_t xcb_xkb_id;

#include "testing/Require.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// A stat failure of any kind counts as absent, not just a missing path.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Gone, or a zombie waiting for whoever inherited it.
bool processEnded(pid_t pid) {
  // The state letter follows the command name, which stands in parentheses and may itself hold
  // spaces or parentheses, so the search is for the last ')'. In "42 (Xvfb) Z 1" that is index 8,
  // and index 10 holds the Z.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  // A process that vanishes between the open and the read leaves an empty line, which counts as
  // ended. The size check keeps close + 2 inside the line.
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] == 'Z';
}

std::string selfPath() {
  char buf[PATH_MAX] = {};
  // readlink() does not terminate the buffer, so the string is built from the returned length. A
  // failure gives an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

#define QX_REQUIRE_XVFB() QX_REQUIRE_OR_SKIP(XvfbServer::available(), XvfbServer::unavailableReason())

TEST(XvfbServer, ClientSeesTheScreenAndExtensions) {
  QX_REQUIRE_XVFB();
  const char* displayBefore = std::getenv("DISPLAY");
  // Copied into a string, since the pointer from getenv() may not survive a later change of the
  // environment. "(unset)" keeps a missing variable apart from an empty one.
  const std::string before = displayBefore != nullptr ? displayBefore : "(unset)";
  XvfbServer server(XvfbServer::Options{1280, 720});
  ASSERT_GT(server.pid(), 0);
  EXPECT_EQ(server.displayName(), ":" + std::to_string(server.displayNumber()));

  xcb_connection_t* c = xcb_connect(server.displayName().c_str(), nullptr);
  // xcb_connect() returns a connection object even when it fails, so the error has to be asked for
  // here instead of testing for null.
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  EXPECT_EQ(screen->width_in_pixels, 1280);
  EXPECT_EQ(screen->height_in_pixels, 720);
  EXPECT_EQ(screen->root_depth, 24);
  const std::pair<xcb_extension_t*, const char*> extensions[] = {
      {&xcb_test_id, "XTEST"}, {&xcb_randr_id, "RANDR"}, {&xcb_xkb_id, "XKEYBOARD"}};
  for (const auto& [ext, name] : extensions) {
    // The reply is cached in the connection and belongs to it, so it is not freed here. Like the
    // screen above, it must not be used after xcb_disconnect().
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, ext);
    ASSERT_NE(reply, nullptr) << name;
    EXPECT_TRUE(reply->present) << name;
  }
  xcb_disconnect(c);

  const char* displayAfter = std::getenv("DISPLAY");
  EXPECT_EQ(displayAfter != nullptr ? displayAfter : "(unset)", before) << "the test process's DISPLAY changed";
  EXPECT_TRUE(exists(server.logPath()));
}

class XvfbTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without Xvfb the pointer stays null and SetUp() skips each test. The tests still assert the
    // pointer before using it.
    if (XvfbServer::available()) server = std::make_unique<XvfbServer>(XvfbServer::Options{1024, 768});
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override { QX_REQUIRE_XVFB(); }

  static std::unique_ptr<XvfbServer> server;
};
std::unique_ptr<XvfbServer> XvfbTools::server;

TEST_F(XvfbTools, ToolsRunOnTheServersDisplay) {
  ASSERT_TRUE(server);
  struct Case {
    std::vector<std::string> argv;
    std::string expected;
  };
  // Each expected text only has to occur somewhere in the output. The 1024x768 size differs from
  // the default 1920x1080, so a match shows that the options took effect.
  const Case cases[] = {
      {{"xdpyinfo"}, "name of display:    " + server->displayName() + "\n"},
      {{"xdpyinfo"}, "dimensions:    1024x768 pixels"},
      {{"xdpyinfo", "-queryExtensions"}, "XTEST"},
      {{"xrandr", "--query"}, "current 1024 x 768"},
      {{"xdotool", "getdisplaygeometry"}, "1024 768\n"},
      {{"setxkbmap", "-query"}, "layout:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.front());
    const ProcessResult r = server->runTool(c.argv);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
  }
}

TEST_F(XvfbTools, ToolInputReachesTheServer) {
  ASSERT_TRUE(server);
  // -l 1: the background owner serves one request and exits.
  const ProcessResult put = server->runTool({"xclip", "-l", "1", "-selection", "clipboard", "-i"}, 5s, "qx clip ü");
  ASSERT_TRUE(put.ok()) << put.describe();
  // Declared outside the lambda so that a failure message describes the last attempt.
  ProcessResult got;
  EXPECT_TRUE(waitFor([&] {
    got = server->runTool({"xclip", "-selection", "clipboard", "-o"});
    return got.ok() && got.out == "qx clip ü";
  }, 5s)) << got.describe();
}

TEST_F(XvfbTools, ToolFailuresAreReported) {
  ASSERT_TRUE(server);
  const ProcessResult slow = server->runTool({"xdotool", "sleep", "30"}, 200ms);
  EXPECT_TRUE(slow.timedOut);
  const ProcessResult missing = server->runTool({"qx-no-such-tool"});
  // 127 is the status shells use for a command that was not found.
  EXPECT_EQ(missing.exitCode, 127);
  const ProcessResult noServer = XvfbServer::runTool({"xdpyinfo"}, ":65000");
  EXPECT_FALSE(noServer.ok());
  // The tool's own error names the display, which shows that the argument reached its DISPLAY.
  EXPECT_NE(noServer.err.find(":65000"), std::string::npos) << noServer.describe();
}

TEST(XvfbServer, ParallelServersGetTheirOwnDisplays) {
  QX_REQUIRE_XVFB();
  constexpr int kServers = 3;
  std::unique_ptr<XvfbServer> servers[kServers];
  std::string errors[kServers];
  {
    std::vector<std::thread> starters;
    for (int i = 0; i < kServers; ++i)
      starters.emplace_back([&, i] {
        // An exception leaving a thread function would end the whole test process, so its text is
        // kept for the assertion after the join. Each thread writes only its own slot of the two
        // arrays, which therefore need no lock.
        try {
          servers[i] = std::make_unique<XvfbServer>(XvfbServer::Options{640 + 16 * i, 480});
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    for (auto& t : starters) t.join();
  }
  // Duplicates collapse in the set, so its size equals kServers only when all numbers differ.
  std::set<int> numbers;
  for (int i = 0; i < kServers; ++i) {
    ASSERT_TRUE(servers[i]) << errors[i];
    numbers.insert(servers[i]->displayNumber());
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kServers));
  for (int i = 0; i < kServers; ++i) {
    // Each display is the server that reported it (its own width), and it outlived its starter.
    const ProcessResult r = servers[i]->runTool({"xdotool", "getdisplaygeometry"});
    EXPECT_EQ(r.out, std::to_string(640 + 16 * i) + " 480\n") << r.describe();
  }

  // Stopping one reaps exactly its PID and leaves the others serving. (Its display number may be
  // taken at once by a server of a test running beside this one, so it is not probed.)
  const pid_t pid = servers[0]->pid();
  // The PID was copied first because pid() gives -1 once the server is stopped.
  servers[0]->stop();
  EXPECT_EQ(servers[0]->pid(), -1);
  int status = 0;
  // -1 means that no such child is left to wait for. 0 would mean it still runs, and the PID
  // itself that it was a zombie until this call.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "the server was not reaped";
  EXPECT_FALSE(exists("/proc/" + std::to_string(pid)));
  servers[0]->stop();  // idempotent
  for (int i = 1; i < kServers; ++i) {
    EXPECT_GT(servers[i]->pid(), 0);
    const ProcessResult r = servers[i]->runTool({"xdotool", "getdisplaygeometry"});
    EXPECT_EQ(r.out, std::to_string(640 + 16 * i) + " 480\n") << r.describe();
  }
}

// Run only by the test below, in a child process that then dies without cleaning up.
TEST(XvfbServerOrphan, DISABLED_StartAndDie) {
  XvfbServer server(XvfbServer::Options{320, 240});
  // The temporary stream is closed at the end of this statement, so the PID is in the file before
  // _Exit(), which flushes no streams and runs no destructors. The variable must be set by the
  // parent.
  std::ofstream(std::getenv("QX_XVFB_PID_FILE")) << server.pid() << "\n";
  std::_Exit(0);
}

TEST(XvfbServer, StartsWithoutADisabledExtension) {
  QX_REQUIRE_XVFB();
  XvfbServer::Options options;
  options.width = 640;
  options.height = 480;
  options.disabledExtensions = {"XTEST"};
  XvfbServer server(options);
  const auto r = server.runTool({"xdpyinfo", "-queryExtensions"});
  ASSERT_TRUE(r.ok()) << r.describe();
  // Absence proves something only because r.ok() was asserted first: a failed tool with empty
  // output would pass this check too.
  EXPECT_EQ(r.out.find("XTEST"), std::string::npos);
  EXPECT_NE(r.out.find("RANDR"), std::string::npos);
}

TEST(XvfbServer, EndsWhenTheTestProcessDies) {
  QX_REQUIRE_XVFB();
  const std::string pidFile = ::testing::TempDir() + "qx-xvfb-orphan-" + std::to_string(::getpid());
  ProcessOptions options;
  // The filter alone would not run a test with the DISABLED_ prefix, so both flags are needed.
  options.argv = {selfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=XvfbServerOrphan.DISABLED_StartAndDie"};
  options.setEnv = {{"QX_XVFB_PID_FILE", pidFile}};
  const ProcessResult r = runProcess(options, 30s);
  ASSERT_TRUE(r.ok()) << r.describe();
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ::unlink(pidFile.c_str());
  // pid keeps its 0 when the file is missing, as it would be if the child exited normally without
  // running the test.
  ASSERT_GT(pid, 0);
  // The server is a grandchild, so waitpid() cannot be used on it. Its end is polled through /proc
  // instead.
  EXPECT_TRUE(waitFor([&] { return processEnded(pid); }, 5s)) << "Xvfb " << pid << " outlived its test";
}

}  // namespace
}  // namespace qx::testing
