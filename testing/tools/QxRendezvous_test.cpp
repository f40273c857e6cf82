/*
 * Runs the rendezvous binary as a child process and judges it by exit code, output and a live web
 * socket. One test feeds it bad argument sets and expects exit 2. The other starts it on a free
 * port, learns that port from its log, connects as a host, sends SIGTERM and expects close code
 * 1001, then exit 0. Both check that the password never shows up in the output they read.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <regex>

#include "platform/dispatch/Queue.hpp"
#include "platform/http/WebSocketClient.hpp"
#include "testing/Process.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of its statement, so the text is on file before chmod
// sets the exact mode, whatever the umask.
void writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

TEST(QxRendezvous, RefusesUnsafeArguments) {
  ScratchDir dir;
  writeFile(dir.path() / "open", "hunter2\n", 0644);
  // Mode 0600 passes the tool's 077 mask; 0644 leaves 044 and is refused.
  writeFile(dir.path() / "closed", "hunter2\n", 0600);
  const std::string closed = (dir.path() / "closed").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"no port", {}},
      {"a password on the command line", {"--port", "0", "--turn-user", "u", "--turn-password", "hunter2"}},
      {"a password file others can read", {"--port", "0", "--turn-user", "u", "--turn-password-file",
                                           (dir.path() / "open").string()}},
      {"plain on another address", {"--port", "0", "--listen", "0.0.0.0"}},
      {"a certificate without its key", {"--port", "0", "--tls-cert", closed}},
      {"a bad ttl", {"--port", "0", "--ttl", "nan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.argv = {QX_RENDEZVOUS_BINARY};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    auto result = runProcess(options, 10s);
    EXPECT_EQ(result.exitCode, 2) << result.describe();
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos);
  }
}

TEST(QxRendezvous, ListensAndClosesSocketsWith1001OnTerm) {
  ScratchDir dir;
  const auto passwordFile = dir.path() / "password";
  writeFile(passwordFile, "hunter2\n", 0600);
  const auto logPath = dir.path() / "out.log";
  ProcessOptions options;
  options.argv = {QX_RENDEZVOUS_BINARY, "--port", "0", "--prefix", "/rv", "--turn-url",
                  "turn:127.0.0.1:3478?transport=udp", "--turn-user", "u", "--turn-password-file",
                  passwordFile.string()};
  options.logPath = logPath.string();
  auto process = ChildProcess::spawn(options);
  std::smatch m;
  // The closing newline keeps a half-written line from matching with a cut-off port.
  const std::regex listening(R"(listening (http://127\.0\.0\.1:([0-9]+)/rv)\n)");
  std::string out;
  ASSERT_TRUE(waitFor([&] {
    out = readText(logPath);
    return std::regex_search(out, m, listening);
  }, 10s)) << out;
  // The match points into out, so the port is copied before out is read again.
  const auto port = m[2].str();

  Queue queue("rv-tool");
  std::promise<std::uint16_t> closed;
  std::atomic<bool> challenged{false};
  auto url = http::Url::parse("ws://127.0.0.1:" + port + "/rv/v1/host/" + std::string(32, 'a'));
  ASSERT_TRUE(url);
  auto ws = queue.sync([&] {
    return http::WebSocketClient::connect(*url, queue, {
        .onText = [&](std::string) { challenged = true; },
        .onEnd = [&](http::WebSocketClient::End end) {
          // Any other ending yields 0, which fails the 1001 check at once instead of timing out.
          auto* byPeer = std::get_if<http::WebSocketClient::ClosedByPeer>(&end);
          closed.set_value(byPeer ? byPeer->code : 0);
        }});
  });
  // A first message proves the server holds the socket before the signal is sent.
  ASSERT_TRUE(waitFor([&] { return challenged.load(); }));
  ::kill(process.pid(), SIGTERM);
  auto code = closed.get_future();
  ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(code.get(), 1001);
  auto status = process.waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  // Released on its queue while the locals its callbacks capture still exist.
  queue.sync([&] { ws.reset(); });
  out = readText(logPath);
  EXPECT_NE(out.find("host connected id=" + std::string(32, 'a')), std::string::npos) << out;
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace qx::testing
