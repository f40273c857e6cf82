// qx-host as a process: pairs by its printed link, serves frames, logs input as JSON lines and
// says goodbye on SIGTERM.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "kit/protocol/UDPSocket.hpp"
#include "kit/security/PairingCode.hpp"
#include "testing/Process.hpp"
#include "testing/TestController.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::string> lineAfter(const std::string& text, const std::string& prefix) {
  const auto at = text.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const auto end = text.find('\n', at);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(at + prefix.size(), end - at - prefix.size());
}

TEST(QxHost, PairsServesLogsInputAndSaysGoodbyeOnTerm) {
  const auto folder = std::filesystem::temp_directory_path() / ("qx-host-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto log = folder / "output.log";
  ProcessOptions options;
  options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--pair", "--approve", "yes",
                  "--data", (folder / "data").string()};
  options.logPath = log.string();
  ChildProcess host = ChildProcess::spawn(options);

  std::optional<std::string> link;
  ASSERT_TRUE(waitFor([&] { return (link = lineAfter(readAll(log), "Pairing link: ")).has_value(); }, 20s))
      << readAll(log);
  const auto code = PairingCode::fromURL(*link);
  ASSERT_TRUE(code && code->host);
  const auto address = UDPSocket::resolve(*code->host);
  ASSERT_TRUE(address);
  TestController controller(*address);

  auto pairing = controller.pair(*code, "Test Pad", 5000ms);
  ASSERT_TRUE(pairing);
  controller.send(*pairing, Packet{Ping{1}});
  auto grant = controller.waitFor<PairingGrant>(*pairing, 5s);
  ASSERT_TRUE(grant);
  EXPECT_FALSE(grant->macName.empty());
  controller.send(*pairing, Packet{ByeReason::goingAway});

  auto link2 = controller.connect(grant->deviceID, grant->key, {}, 5000ms);
  ASSERT_TRUE(link2);
  controller.send(*link2, Packet{Ping{2}});
  ASSERT_TRUE(controller.waitFor<Pong>(*link2, 5s));
  EXPECT_TRUE(controller.waitFor<VideoFragment>(*link2, 20s)) << "no frame of the practice screen";

  const DataBody body{0, {}, {SequencedEvent{1, {}, InputEvent{ClickEvent{MouseButton::left, 1}}}}};
  std::optional<DataBody> ack;
  for (int i = 0; i < 20 && !(ack && ack->ack == 1); ++i) {
    controller.send(*link2, Packet{body});
    ack = controller.waitFor<DataBody>(*link2, 500ms);
  }
  ASSERT_TRUE(ack && ack->ack == 1);
  EXPECT_TRUE(waitFor([&] { return readAll(log).find(R"("t":"click")") != std::string::npos; }, 5s)) << readAll(log);

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(controller.waitFor<ByeReason>(*link2, 10s), ByeReason::endedByHost);
  const auto status = host.waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qx::testing
