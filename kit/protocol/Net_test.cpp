#include "kit/protocol/Net.hpp"

#include <net/if.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/Require.hpp"

namespace qx {
namespace {
using Net::Interface;

TEST(Net, IpBytesReadsLiteralsBeforeAnyScope) {
  struct Case {
    std::string_view text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"192.168.1.5", Bytes{192, 168, 1, 5}},
      {"192.168.1.5%eth0", Bytes{192, 168, 1, 5}},
      {"%192.168.1.5", std::nullopt},  // text before the first "%" is empty
      {"%", std::nullopt},
      {"", std::nullopt},
      {"fe80::1%eth0", Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"fe80::1%", Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"::ffff:1.2.3.4", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}},
      {"1.2.3", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"localhost", std::nullopt},
      {"[::1]", std::nullopt},
      {std::string_view("1.2.3.4\0", 8), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Net::ipBytes(c.text), c.bytes) << c.text;
}

TEST(Net, SameSubnetComparesTheLeadingBitsOfEqualLengthLists) {
  const Bytes a{10, 0, 16, 1};
  struct Case {
    Bytes b;
    int prefix;
    bool same;
  } cases[] = {
      {{99, 99, 99, 99}, 0, true},
      {{99, 99, 99, 99}, -5, true},       // clamped to 0
      {{10, 0, 31, 255}, 20, true},       // two bytes and the top four bits of the third
      {{10, 0, 32, 1}, 20, false},
      {{10, 0, 16, 1}, 40, true},         // clamped to 32
      {{10, 0, 16, 0}, 40, false},
      {{10, 0, 16, 0}, 31, true},
      {{11, 0, 16, 1}, 1, true},
      {{138, 0, 16, 1}, 1, false},
      {{10, 0, 16, 1, 0}, 0, false},      // unequal lengths
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Net::sameSubnet(a, c.b, c.prefix), c.same) << int(c.b[0]) << "." << int(c.b[2]) << "/" << c.prefix;
  }
}

// A Linux machine: wired, wireless, a bridge, containers, tunnels, a carrier-grade NAT link.
const std::vector<Interface> linuxInterfaces{
    {"lo", "127.0.0.1", 8, false},
    {"lo", "::1", 128, false},
    {"eth0", "192.168.1.10", 24, false},
    {"eth0", "fe80::a%eth0", 64, false},
    {"wlp2s0", "10.1.0.5", 16, false},
    {"wlp2s0", "fe80::c%wlp2s0", 64, false},
    {"br0", "172.20.0.1", 16, false},
    {"docker0", "172.17.0.1", 16, false},
    {"veth12ab", "172.18.0.1", 16, false},
    {"tun0", "10.8.0.2", 24, true},
    {"wg0", "10.9.0.1", 24, false},
    {"eth2", "10.50.0.2", 24, true},
    {"eth1", "100.64.0.2", 10, false},
    {"enp3s0", "100.128.0.2", 16, false},
    {"enp3s0", "2001:db8:1::5", 64, false},
    {"eth3", "", 24, false},  // address that could not be written
};

TEST(Net, IsHomeAddressOnALinuxMachine) {
  struct Case {
    std::string_view address;
    bool home;
    bool homeWithLoopback;
  } cases[] = {
      {"192.168.1.77", true, true},
      {"::ffff:192.168.1.77", true, true},
      {"192.168.2.1", false, false},
      {"10.1.200.3", true, true},            // wlp2s0, /16
      {"172.20.5.5", true, true},            // br0
      {"172.17.0.5", false, false},          // docker0
      {"172.18.0.5", false, false},          // veth
      {"10.8.0.9", false, false},            // tun0
      {"10.9.0.7", false, false},            // wg0
      {"10.50.0.9", false, false},           // eth2 is point-to-point
      {"100.64.0.1", false, false},          // shared carrier space, even with eth1 in it
      {"100.127.255.255", false, false},
      {"100.128.0.1", true, true},           // just outside it: tested like any other
      {"2001:db8:1::99", true, true},
      {"2001:db8:2::99", false, false},
      {"fe80::b%eth0", true, true},
      {"fe80::b%wlp2s0", true, true},
      {"fe80::b%tun0", false, false},         // scope names an interface that never counts
      {"fe80::b", true, true},                // no scope: any interface
      {"192.168.1.77%eth0", true, true},
      {"192.168.1.77%wlp2s0", false, false},  // the scope restricts the interfaces compared
      {"127.0.0.1", false, true},
      {"127.8.9.10", false, true},
      {"::1", false, true},
      {"::ffff:127.0.0.1", false, true},      // unmapped before the loopback test
      {"%192.168.1.77", false, false},
      {"", false, false},
      {"not an address", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Net::isHomeAddress(c.address, linuxInterfaces, false), c.home) << c.address;
    EXPECT_EQ(Net::isHomeAddress(c.address, linuxInterfaces, true), c.homeWithLoopback) << c.address;
  }
}

TEST(Net, IsHomeAddressKeepsTheResultsOfOtherInterfaceNames) {
  const std::vector<Interface> list{
      {"en0", "192.168.1.10", 24, false},
      {"utun3", "10.8.0.2", 24, true},
      {"bridge100", "10.0.0.1", 24, false},
      {"awdl0", "10.20.0.1", 24, false},
      {"en0", "fe80::1%en0", 64, false},
      {"en5", "fe80::5%en5", 64, false},
  };
  struct Case {
    std::string_view address;
    bool home;
  } cases[] = {
      {"192.168.1.77", true}, {"10.8.0.9", false},     {"192.168.2.1", false},
      {"10.0.0.9", true},     {"10.20.0.9", false},    {"::ffff:192.168.1.77", true},
      {"fe80::9%en0", true},  {"fe80::9%utun3", false}, {"fe80::9%en7", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Net::isHomeAddress(c.address, list, false), c.home) << c.address;
}

TEST(Net, IsHomeInterfaceByNameAndPointToPoint) {
  const std::vector<Interface> list{
      {"en0", "10.0.0.2", 24, true},  // marked point-to-point
      {"eth0", "192.168.1.10", 24, false},
  };
  struct Case {
    std::optional<std::string_view> name;
    bool home;
    bool homeWithLoopback;
  } cases[] = {
      {std::nullopt, true, true},
      {"lo", false, true},          {"lo0", false, true},
      {"eth0", true, true},         {"eth1", true, true},        // not in the list: by name
      {"wlp2s0", true, true},       {"wlan0", true, true},       {"enp3s0", true, true},
      {"br0", true, true},          {"bridge100", true, true},
      {"en0", false, false},        // point-to-point in the list
      {"docker0", false, false},    {"veth12ab", false, false},  {"virbr0", false, false},
      {"tun0", false, false},       {"wg0", false, false},       {"utun3", false, false},
      {"awdl0", false, false},      {"", false, false},
  };
  for (const auto& c : cases) {
    const std::string label(c.name.value_or("(none)"));
    EXPECT_EQ(Net::isHomeInterface(c.name, list, false), c.home) << label;
    EXPECT_EQ(Net::isHomeInterface(c.name, list, true), c.homeWithLoopback) << label;
  }
}

TEST(Net, ScopeInterfaceNameTurnsAnIndexIntoItsName) {
  const unsigned loopback = if_nametoindex("lo");
  QX_REQUIRE_OR_SKIP(loopback != 0, "no interface named lo");
  EXPECT_EQ(Net::scopeInterfaceName(std::to_string(loopback)), "lo");
  EXPECT_EQ(Net::scopeInterfaceName("eth0"), "eth0");
  EXPECT_EQ(Net::scopeInterfaceName(""), "");
  EXPECT_EQ(Net::scopeInterfaceName("4000000000"), "4000000000");  // no such index
  EXPECT_EQ(Net::scopeInterfaceName("99999999999"), "99999999999");  // over 32 bits
  EXPECT_EQ(Net::scopeInterfaceName("1x"), "1x");

  // With the scope written as an index, the index is compared as its name.
  const std::vector<Interface> list{{"lo", "fe80::1%lo", 64, false}};
  EXPECT_FALSE(Net::isHomeAddress("fe80::2%" + std::to_string(loopback), list, true));
}

TEST(Net, EndpointSplitsAtTheLastColon) {
  struct Case {
    std::string_view text;
    std::optional<Net::HostPort> endpoint;
  } cases[] = {
      {"example.local:7000", Net::HostPort{"example.local", 7000}},
      {"10.0.0.2:80", Net::HostPort{"10.0.0.2", 80}},
      {"[fe80::1%eth0]:9", Net::HostPort{"fe80::1%eth0", 9}},
      {"[::1]:65535", Net::HostPort{"::1", 65535}},
      {"::1:80", Net::HostPort{"::1", 80}},
      {"host:+80", Net::HostPort{"host", 80}},
      {"[[::1]]:80", Net::HostPort{"[::1]", 80}},  // only one pair is removed
      {"[::1]:0", std::nullopt},
      {":5000", std::nullopt},
      {"[]:5000", std::nullopt},
      {"host", std::nullopt},
      {"host:", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Net::endpoint(c.text), c.endpoint) << c.text;
  EXPECT_EQ(Net::hostText(*Net::endpoint("[fe80::1%eth0]:9")), "fe80::1%eth0");
}

TEST(Net, HostPortAndIsLoopbackText) {
  EXPECT_EQ(Net::hostPort("fe80::1", 4000), "[fe80::1]:4000");
  EXPECT_EQ(Net::hostPort("10.0.0.2", 80), "10.0.0.2:80");
  EXPECT_EQ(Net::hostPort("example.local", 0), "example.local:0");

  struct Case {
    std::string_view text;
    bool loopback;
  } cases[] = {
      {"[::1]:9", true},        {"localhost:1", true},  {"127.5.5.5:80", true},
      {"[[::1]]:9", true},      {"128.0.0.1:1", false}, {"localhost", false},
      {"[::2]:9", false},       {"10.0.0.1:1", false},  {"localhostx:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Net::isLoopback(c.text), c.loopback) << c.text;
}

// The interfaces of this machine, as `ip -j addr` reports them.
std::optional<std::string> runTool(const char* command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) out.append(buffer.data(), n);
  if (pclose(pipe.release()) != 0) return std::nullopt;
  return out;
}

TEST(Net, InterfacesAgreeWithTheIpTool) {
  const auto text = runTool("ip -j addr 2>/dev/null");
  QX_REQUIRE_OR_SKIP(text.has_value(), "the ip tool (iproute2) is not available");
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  ASSERT_TRUE(json.is_array());

  using Row = std::tuple<std::string, std::string, int, bool>;
  std::multiset<Row> expected;
  for (const auto& link : json) {
    const auto flags = link.value("flags", nlohmann::json::array());
    const auto has = [&](const char* flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
    if (!has("UP")) continue;
    const std::string ifname = link.value("ifname", "");
    for (const auto& info : link.value("addr_info", nlohmann::json::array())) {
      const std::string family = info.value("family", "");
      if (family != "inet" && family != "inet6") continue;
      std::string address = info.value("local", "");
      // IPv4 addresses carry their label (eth0:1 for an alias), as getifaddrs names them.
      const std::string name = family == "inet" ? info.value("label", ifname) : ifname;
      if (family == "inet6" && info.value("scope", "") == "link") address += "%" + ifname;
      expected.insert(Row{name, address, info.value("prefixlen", -1), has("POINTOPOINT")});
    }
  }
  std::multiset<Row> actual;
  for (const auto& i : Net::interfaces()) actual.insert(Row{i.name, i.address, i.prefix, i.pointToPoint});
  EXPECT_EQ(actual, expected);
  EXPECT_FALSE(actual.empty());  // loopback at least
}

TEST(Net, PrimaryAddressIsTheFirstHomeIPv4Address) {
  std::optional<std::string> first;
  for (const auto& i : Net::interfaces()) {
    if (Net::isHomeInterfaceName(i.name, false) && Net::ipBytes(i.address) && Net::ipBytes(i.address)->size() == 4) {
      first = i.address;
      break;
    }
  }
  EXPECT_EQ(Net::primaryAddress(), first);
}

}  // namespace
}  // namespace qx
