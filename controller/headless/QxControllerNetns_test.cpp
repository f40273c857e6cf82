// qx-controller and qx-host on a real link between two namespaces, each with its own bus and
// mDNS daemon: the host is found and paired through browsing alone, and a session outlives a
// cut of the host's UDP and keeps its pictures coming through random loss.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "controller/headless/ControllerOutput_test.hpp"
#include "kit/security/PairingCode.hpp"
#include "testing/NftLoss.hpp"
#include "testing/Process.hpp"
#include "testing/QxHostProcess.hpp"
#include "testing/Require.hpp"
#include "testing/ScratchDir.hpp"
#include "testing/Wait.hpp"
#include "testing/service/ServiceTopology.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(QxControllerNetns, FindsPairsByBrowsingAndRidesOutLoss) {
  QX_REQUIRE_OR_SKIP(ServiceTopology::available(), ServiceTopology::unavailableReason());
  QX_REQUIRE_OR_SKIP(NftLoss::available(), NftLoss::unavailableReason());
  ServiceTopology net;
  QxHostProcess::Options options;
  options.binary = QX_HOST_BINARY;
  options.arguments = {"--pair", "--approve", "yes"};  // advertised on the link
  options.ns = &net.host();
  options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", net.hostBus().address()}};
  QxHostProcess host(options);
  const auto link = host.waitForLink();
  ASSERT_TRUE(link.has_value()) << host.printable();
  const auto code = PairingCode::fromURL(*link);
  ASSERT_TRUE(code.has_value());

  ScratchDir folder("qx-controller-netns");
  const auto store = folder.path() / "paired-macs.json";
  auto tool = [&](std::vector<std::string> args) {
    ProcessOptions o;
    o.argv = {QX_CONTROLLER_BINARY, "--store", store.string(), "--timeout", "30"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.setEnv = {{"DBUS_SYSTEM_BUS_ADDRESS", net.controllerBus().address()}};
    o.netnsFd = net.controller().fd();
    return o;
  };

  // find lists it; a typed code without an address pairs through browsing.
  const auto found = runProcess(tool({"find", "--seconds", "6"}), 30s);
  ASSERT_TRUE(found.ok()) << found.describe();
  bool listed = false;
  for (const auto& j : jsonLines(found.out)) listed = listed || (j["t"] == "host" && j["id"] == code->macID);
  EXPECT_TRUE(listed) << found.out << net.controllerMdns().log();
  const auto paired = runProcess(tool({"pair", "-", "--mac", code->macID}), 40s, code->code() + "\n");
  ASSERT_TRUE(paired.ok()) << withoutSecrets(paired.describe(), {*link, code->code()});
  std::string id;
  for (const auto& j : jsonLines(paired.out)) {
    if (j["t"] == "paired") id = j.value("id", "");
  }
  ASSERT_FALSE(id.empty());
  const auto pairedOnce = host.countErr("Paired with ");

  auto connect = tool({"connect", id, "--seconds", "60", "--stats-every", "0.5"});
  const auto out = folder.path() / "connect.out";
  connect.logPath = out.string();
  auto session = ChildProcess::spawn(connect);
  auto statuses = [&](const std::string& status) {
    int n = 0;
    for (const auto& j : jsonLines(readText(out))) n += j["t"] == "status" && j["status"] == status ? 1 : 0;
    return n;
  };
  auto decoded = [&] {
    std::int64_t n = 0;
    for (const auto& j : jsonLines(readText(out))) {
      if (j["t"] == "stats") n = j.value("framesDecoded", std::int64_t{0});
    }
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return statuses("connected") >= 1; }, 30s)) << readText(out) << host.printable();

  // All of the host's UDP dropped for 4.5 s: searching, then connected again once it passes,
  // without pairing again.
  NftLoss loss(net.host());
  loss.dropAllUdp();
  EXPECT_TRUE(waitFor([&] { return statuses("searching") >= 1; }, 10s)) << readText(out);
  std::this_thread::sleep_for(500ms);
  loss.clear();
  EXPECT_TRUE(waitFor([&] { return statuses("connected") >= 2; }, 15s)) << readText(out) << host.printable();
  EXPECT_EQ(host.countErr("Paired with "), pairedOnce);

  // 20% random loss each way for 10 s: pictures keep coming.
  ASSERT_TRUE(waitFor([&] { return decoded() > 0; }, 10s)) << readText(out);
  const auto searchingBefore = statuses("searching");
  const auto before = decoded();
  loss.dropRandomUdp(20);
  std::this_thread::sleep_for(10s);
  const auto during = decoded() - before;
  loss.clear();
  EXPECT_GT(during, 60) << readText(out);
  EXPECT_EQ(statuses("searching"), searchingBefore) << readText(out);
  ::kill(session.pid(), SIGTERM);
  EXPECT_TRUE(session.waitExit(10s).has_value());
}

}  // namespace
}  // namespace qx::testing
