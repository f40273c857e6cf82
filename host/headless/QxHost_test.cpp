// qx-host as a process: pairs by its printed link, serves frames, logs input as JSON lines and
// says goodbye on SIGTERM. Its standard output carries JSON lines only; the code and link go to
// standard error.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "host/headless/HostFixtures.hpp"
#include "kit/protocol/UDPSocket.hpp"
#include "kit/security/Json.hpp"
#include "kit/security/PairingCode.hpp"
#include "testing/Process.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/TestController.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

TEST(QxHost, PairsServesLogsInputAndSaysGoodbyeOnTerm) {
  ScratchDir folder("qx-host-test");
  const auto out = folder.path() / "stdout.log";
  const auto err = folder.path() / "stderr.log";
  ProcessOptions options;
  options.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--pair", "--approve", "yes",
                  "--data", (folder.path() / "data").string()};
  options.logPath = out.string();
  options.errPath = err.string();
  ChildProcess host = ChildProcess::spawn(options);

  std::optional<std::string> link;
  ASSERT_TRUE(waitFor([&] { return (link = lineAfter(readText(err), "Pairing link: ")).has_value(); }, 20s))
      << withoutSecrets(readText(err));
  const auto code = PairingCode::fromURL(*link);
  ASSERT_TRUE(code && code->host);
  const std::string codeText = code->code();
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
  EXPECT_TRUE(waitFor([&] { return readText(out).find(R"("t":"click")") != std::string::npos; }, 5s))
      << withoutSecrets(readText(out), {codeText, *link});

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(controller.waitFor<ByeReason>(*link2, 10s), ByeReason::endedByHost);
  const auto status = host.waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  // Standard output: complete JSON lines, each an object with a "t" member, and nothing meant for
  // a person. Failures name the line, never its text (it might hold the code).
  const std::string stdoutText = readText(out);
  const std::string stderrText = readText(err);
  ASSERT_FALSE(stdoutText.empty());
  EXPECT_EQ(stdoutText.back(), '\n') << "the last line is cut";
  std::istringstream lines(stdoutText);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const auto doc = json::parse(ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    EXPECT_TRUE(doc && doc->is_object() && doc->contains("t") && (*doc)["t"].is_string())
        << "standard output line " << number << " (" << line.size() << " bytes) is not a JSON line";
  }
  std::string symbols = codeText;
  std::erase(symbols, '-');
  for (const std::string& text : {std::string("Listening on port"), std::string("Pairing"), symbols, *link}) {
    EXPECT_EQ(stdoutText.find(text), std::string::npos) << "standard output holds text meant for standard error";
  }
  EXPECT_NE(stderrText.find("Listening on port " + std::to_string(address->port())), std::string::npos)
      << withoutSecrets(stderrText);
  EXPECT_NE(stderrText.find("Pairing code: " + codeText + "\n"), std::string::npos) << "the code is not on standard error";
  EXPECT_NE(stderrText.find("Pairing link: " + *link + "\n"), std::string::npos) << "the link is not on standard error";
}

}  // namespace
}  // namespace qx::testing
