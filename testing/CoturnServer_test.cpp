#include "testing/CoturnServer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kit/protocol/Hex.hpp"
#include "testing/Require.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

std::string commandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string all(std::istreambuf_iterator<char>(in), {});
  for (auto& c : all) {
    if (c == '\0') c = ' ';
  }
  return all;
}

// A Binding request from inside ns gets its answer from the server's own address.
bool answersBinding(const NetNamespace& ns, const PeerAddress& server) {
  return ns.runIn([&] {
    UdpEndpoint probe(*PeerAddress::fromHost("0.0.0.0", 0));
    Bytes request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    const Bytes id = randomBytes(12);
    request.insert(request.end(), id.begin(), id.end());
    probe.send(request, server);
    auto answer = probe.receive(2s);
    return answer && answer->second == server;
  });
}

TEST(CoturnServer, StartsInsideANamespaceOnItsAddress) {
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
  NetNamespace wan("wan");
  wan.addAddress("lo", "203.0.113.2/32");
  CoturnServer::Options options;
  options.listenIp = "203.0.113.2";
  options.netns = &wan;
  options.extraArgs = {"--no-stun-backward-compatibility"};
  CoturnServer server(options);
  EXPECT_EQ(server.address(), *PeerAddress::fromHost("203.0.113.2", server.address().port()));

  struct stat st {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(server.pid()) + "/ns/net").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, wan.inode());
  const auto line = commandLine(server.pid());
  EXPECT_NE(line.find("--relay-ip=203.0.113.2"), std::string::npos) << line;
  EXPECT_NE(line.find("--no-stun-backward-compatibility"), std::string::npos);
  EXPECT_EQ(line.find("--allow-loopback-peers"), std::string::npos);  // not on loopback
  EXPECT_TRUE(answersBinding(wan, server.address())) << server.logTail();
}

TEST(CoturnServer, TheLoopbackServerAllowsLoopbackPeers) {
  QX_REQUIRE_OR_SKIP(CoturnServer::available(), "turnserver is not installed");
  CoturnServer server({"--denied-peer-ip=10.0.0.0-10.255.255.255"});
  EXPECT_TRUE(server.address().isLoopback());
  const auto line = commandLine(server.pid());
  EXPECT_NE(line.find("--allow-loopback-peers"), std::string::npos);
  EXPECT_NE(line.find("--denied-peer-ip=10.0.0.0-10.255.255.255"), std::string::npos);
}

}  // namespace
}  // namespace qx::testing
