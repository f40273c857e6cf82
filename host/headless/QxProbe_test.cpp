// qx-probe against a running qx-host: pairs from the printed link, sends each kind of input and
// watches frames; a bad key name is refused with the names it takes.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/QxHostProcess.hpp"
#include "testing/Process.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

TEST(QxProbe, PairsSendsInputAndWatchesARunningHost) {
  ScratchDir folder("qx-probe-test");
  const auto out = folder.path() / "stdout.log";
  const auto err = folder.path() / "stderr.log";
  ProcessOptions hostOptions;
  hostOptions.argv = {QX_HOST_BINARY, "--loopback-only", "--no-advertise", "--pair", "--approve", "yes",
                      "--data", (folder.path() / "data").string()};
  hostOptions.logPath = out.string();
  hostOptions.errPath = err.string();
  ChildProcess host = ChildProcess::spawn(hostOptions);
  const auto link = waitForLineAfter(err, "Pairing link: ");
  ASSERT_TRUE(link) << withoutSecrets(readText(err));

  const std::string device = (folder.path() / "device.json").string();
  auto probe = [&](std::vector<std::string> args) {
    ProcessOptions options;
    options.argv = {QX_PROBE_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return runProcess(options, 60s);
  };
  const auto paired = probe({"pair", *link, "--save", device});
  ASSERT_EQ(paired.exitCode, 0) << withoutSecrets(paired.err, {*link});
  EXPECT_NE(paired.out.find(" paired\n"), std::string::npos) << withoutSecrets(paired.out, {*link});
  EXPECT_EQ(std::filesystem::status(device).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // expected standard output
    std::string err;  // a part of standard error
  };
  // 45 letters and an emoji of two UTF-16 units: three pieces of text.
  const std::string longText = std::string(45, 'a') + "\xF0\x9F\x98\x80";
  const std::vector<Case> cases = {
      {{"--text", longText}, 0, "acked\n", ""},
      {{"--key", "returnKey"}, 0, "acked\n", ""},
      {{"--click", "10", "20"}, 0, "acked\n", ""},
      {{"--key", "return"}, 1, "", "returnKey"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"input", "--device", device};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = probe(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args.front() << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.args.front();
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.args.front() << ": " << result.err;
  }
  EXPECT_TRUE(waitFor([&] { return readText(out).find(R"("t":"click")") != std::string::npos; }, 5s));

  const auto watched = probe({"watch", "--device", device, "--frames", "5"});
  EXPECT_EQ(watched.exitCode, 0) << watched.err;
  // A decoder may hand back more than one picture at a time: at least the frames asked for.
  int frames = 0;
  EXPECT_EQ(std::sscanf(watched.out.c_str(), "frames %d, first frame after ", &frames), 1) << watched.out;
  EXPECT_GE(frames, 5) << watched.out;

  const auto status = host.stop(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace qx::testing
