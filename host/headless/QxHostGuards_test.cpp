// qx-host as a process where things go wrong: a pairing that cannot be kept, a data folder or
// identity that cannot be trusted, junk peers and wrong codes, and stray answers typed on the
// terminal. Each says what happened in one line and leaves what is stored alone.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/headless/HostFixtures.hpp"
#include "kit/protocol/UDPSocket.hpp"
#include "kit/security/PairingCode.hpp"
#include "testing/Process.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/TestController.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// A qx-host on loopback with its standard error in a file, stopped by its PID.
struct Host {
  ChildProcess process;
  std::filesystem::path err;

  static Host start(const ScratchDir& folder, const std::filesystem::path& data, std::vector<std::string> extra = {}) {
    Host host;
    host.err = folder.path() / ("stderr-" + std::to_string(counter()++) + ".log");
    ProcessOptions options;
    options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--data", data.string()};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    options.setEnv = {{"XDG_CONFIG_HOME", (folder.path() / "config").string()}};
    options.logPath = (folder.path() / "stdout.log").string();
    options.errPath = host.err.string();
    host.process = ChildProcess::spawn(options);
    return host;
  }
  std::string text() const { return readText(err); }
  // The pairing link once it is printed.
  std::optional<PairingCode> code(std::chrono::milliseconds timeout = 20s) const {
    std::optional<std::string> link;
    if (!waitFor([&] { return (link = lineAfter(text(), "Pairing link: ")).has_value(); }, timeout)) return std::nullopt;
    return PairingCode::fromURL(*link);
  }
  bool says(const std::string& line, std::chrono::milliseconds timeout = 5s) const {
    return waitFor([&] { return text().find(line + "\n") != std::string::npos; }, timeout);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

TEST(QxHostGuards, APairingThatCannotBeStoredIsRefusedAndSaysWhy) {
  ScratchDir folder("qx-host-unkept");
  const auto data = folder.path() / "data";
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  const std::string unreadable = "{\"devices\": not a device list";
  std::ofstream(data / "devices.json") << unreadable;

  Host host = Host::start(folder, data, {"--pair", "--approve", "yes"});
  const auto code = host.code();
  ASSERT_TRUE(code && code->host) << withoutSecrets(host.text());
  ASSERT_TRUE(host.says("Allowed devices cannot be read")) << withoutSecrets(host.text());
  const auto address = UDPSocket::resolve(*code->host);
  ASSERT_TRUE(address);
  TestController controller(*address);
  auto link = controller.pair(*code, "Test Pad", 5000ms);
  ASSERT_TRUE(link);
  EXPECT_EQ(controller.waitFor<ByeReason>(*link, 5s), ByeReason::denied) << "the refusal of a pairing not completed";
  controller.send(*link, Packet{Ping{1}});
  EXPECT_FALSE(controller.waitFor<PairingGrant>(*link, 500ms)) << "never told it is paired";
  EXPECT_TRUE(host.says("Pairing with \"Test Pad\" not completed: The allowed devices could not be read, so no new "
                        "device can be kept"))
      << withoutSecrets(host.text());
  EXPECT_EQ(host.text().find("Paired with"), std::string::npos) << withoutSecrets(host.text());

  ASSERT_EQ(::kill(host.process.pid(), SIGTERM), 0);
  const auto status = host.process.waitExit(10s);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(readText(data / "devices.json"), unreadable) << "what was stored is left as it was";
}

}  // namespace
}  // namespace qx::testing
