// Reach from outside with the tools, on loopback: qx-host --outside registers with the test
// rendezvous server and says so on standard error; qx-probe --away pairs at home, then watches
// and sends input from outside, directly and through coturn's relay.
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/CoturnServer.hpp"
#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/outside/RendezvousServer.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// One host process serves the whole test: it registers, is paired once on loopback, and every
// later probe run reuses the saved device file. Only the watch and input runs are repeated, first
// over the direct path and then with the relay forced.
TEST(QxOutside, WatchesAndTypesFromOutsideDirectlyAndThroughTheRelay) {
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  CoturnServer coturn;
  RendezvousServer::Options o;
  // coturn is started first because its port and user go into the rendezvous server's options.
  o.turnUrls = {rendezvous::turnUrl("127.0.0.1", coturn.address().port())};
  o.turnUser = coturn.user().name;
  o.turnPassword = coturn.user().password;
  RendezvousServer server(o);
  const std::string stun = coturn.address().description();

  ScratchDir folder("qx-outside-test");
  const auto out = folder.path() / "stdout.log";
  const auto err = folder.path() / "stderr.log";
  // The tools keep their settings (the relay count) in the test's folder.
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", folder.path().string()}};
  ProcessOptions hostOptions;
  // The same coturn address serves as STUN server here and in the probe's away arguments.
  hostOptions.argv = {QX_HOST_BINARY, "--outside", "--rendezvous", server.baseUrl(), "--stun", stun,
                      "--loopback-only", "--no-advertise", "--pair", "--approve", "yes",
                      "--data", (folder.path() / "data").string()};
  hostOptions.setEnv = env;
  hostOptions.logPath = out.string();
  hostOptions.errPath = err.string();
  ChildProcess host = ChildProcess::spawn(hostOptions);
  const auto link = waitForLineAfter(err, "Pairing link: ");
  ASSERT_TRUE(link) << withoutSecrets(readText(err));
  // The log is polled because the host keeps running and writing. Once the online line is there,
  // the earlier connecting line is expected too, so that one is checked without waiting.
  ASSERT_TRUE(waitFor([&] { return readText(err).find("outside: online\n") != std::string::npos; }, 20s))
      << withoutSecrets(readText(err), {*link});
  EXPECT_NE(readText(err).find("outside: connecting\n"), std::string::npos);

  const std::string device = (folder.path() / "device.json").string();
  auto probe = [&](std::vector<std::string> args) {
    ProcessOptions options;
    options.argv = {QX_PROBE_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.setEnv = env;
    return runProcess(options, 60s);
  };
  // Pairing runs without the away arguments; the device file it saves is what the later runs
  // identify themselves with.
  const auto paired = probe({"pair", *link, "--save", device});
  ASSERT_EQ(paired.exitCode, 0) << withoutSecrets(paired.err, {*link});

  const std::vector<std::string> away = {"--away", "--rendezvous", server.baseUrl(), "--stun", stun, "--loopback-only"};
  struct Case {
    bool forceRelay;
    std::string path;
  };
  // The expected text stops at the colon because the port differs from run to run.
  for (const auto& c : {Case{false, "path direct 127.0.0.1:"}, Case{true, "path relay 127.0.0.1:"}}) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> watch = {"watch", "--device", device, "--frames", "5"};
    watch.insert(watch.end(), away.begin(), away.end());
    if (c.forceRelay) watch.push_back("--force-relay");
    const auto watched = probe(watch);
    EXPECT_EQ(watched.exitCode, 0) << withoutSecrets(watched.err, {*link}) << coturn.logTail(15);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(watched.out.rfind(c.path, 0), 0u) << watched.out;
    // The newline before and the comma after pin the count to exactly 5; 15 or 50 would not match.
    EXPECT_NE(watched.out.find("\nframes 5, first frame after "), std::string::npos) << watched.out;

    std::vector<std::string> input = {"input", "--device", device, "--text", "hi"};
    input.insert(input.end(), away.begin(), away.end());
    if (c.forceRelay) input.push_back("--force-relay");
    const auto typed = probe(input);
    EXPECT_EQ(typed.exitCode, 0) << withoutSecrets(typed.err, {*link});
    EXPECT_NE(typed.out.find("acked\n"), std::string::npos) << typed.out;
    for (const auto& text : {watched.out, watched.err, typed.out, typed.err}) {
      EXPECT_EQ(text.find(coturn.user().password), std::string::npos);
    }
  }
  // Only the relayed pass asks for TURN credentials, once for watch and once for input: 0 + 2 = 2.
  EXPECT_EQ(server.count("turn answered"), 2);
  EXPECT_TRUE(waitFor([&] { return server.reportedUsers().size() == 2; }, 5s));

  const auto status = host.stop(10s);
  // The exit code has a meaning only after a normal exit, so WIFEXITED is tested first. With the
  // process gone its log is complete and the last state line needs no polling.
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_NE(readText(err).find("outside: off\n"), std::string::npos);
}

}  // namespace
}  // namespace qx::testing
