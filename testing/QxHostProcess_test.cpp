/*
 * Takes the real host binary through a start, a kill and a restart, then checks the text helpers
 * on a fixed string. The pairing links of the two runs are compared to show that port and identity
 * survive the restart.
 */
#include "testing/QxHostProcess.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "kit/security/PairingCode.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

TEST(QxHostProcess, RestartsOnTheSamePortAndFolderAfterAKill) {
  QxHostProcess::Options options;
  options.binary = QX_HOST_BINARY;
  // This replaces the default argument list, so --pair has to be repeated for waitForLink() to
  // have a link to find.
  options.arguments = {"--loopback-only", "--no-advertise", "--pair", "--approve", "yes"};
  QxHostProcess host(options);
  const auto first = host.waitForLink();
  ASSERT_TRUE(first) << host.printable();
  const auto firstCode = PairingCode::fromURL(*first);
  ASSERT_TRUE(firstCode && firstCode->host);
  EXPECT_NE(firstCode->host->find(":" + std::to_string(host.port())), std::string::npos);
  EXPECT_TRUE(host.waitForErr("Listening on port " + std::to_string(host.port())));

  ASSERT_TRUE(host.signal(SIGKILL));
  const auto killed = host.waitExit(5s);
  ASSERT_TRUE(killed);
  // waitExit() hands back a raw wait status, which the macros from sys/wait.h take apart.
  EXPECT_TRUE(WIFSIGNALED(*killed));
  EXPECT_FALSE(host.signal(SIGTERM)) << "no child to signal";

  host.restart();
  const auto second = host.waitForLink();
  ASSERT_TRUE(second) << host.printable();
  const auto secondCode = PairingCode::fromURL(*second);
  ASSERT_TRUE(secondCode && secondCode->host);
  EXPECT_EQ(secondCode->host, firstCode->host);
  EXPECT_EQ(secondCode->macID, firstCode->macID) << "the same data folder, the same identity";
  // Both runs have printed a link by now; a count of 1 shows that the first run's file is no
  // longer read.
  EXPECT_EQ(host.countErr("Pairing link: "), 1u) << "this run's output only";
  // Comparing the position makes a failure print a number instead of the link.
  EXPECT_EQ(host.printable().find(*second), std::string::npos);

  const auto stopped = host.stop();
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 0);
}

TEST(HostOutput, LinesAndSecrets) {
  const std::string text = "Listening on port 5000\nPairing code: ABCD-EFGH\nPairing link: qx://pair?x\nsaw ABCD-EFGH\npartial";
  EXPECT_EQ(lineAfter(text, "Listening on port "), "5000");
  EXPECT_EQ(lineAfter(text, "partial"), std::nullopt) << "an unfinished line is not read";
  EXPECT_EQ(withoutSecrets(text, {"ABCD-EFGH"}),
            "Listening on port 5000\n(pairing line hidden)\n(pairing line hidden)\nsaw (hidden)\npartial\n");
}

}  // namespace
}  // namespace qx::testing
