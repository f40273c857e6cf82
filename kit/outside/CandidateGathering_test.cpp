/*
 * Checks gatherCandidates on hand-written interface lists, so no real network is read. One
 * table-driven test covers which addresses are kept and in what order, and a second test covers
 * the cap on the list. Small helpers turn address text into the interfaces, candidates and
 * optional addresses that the cases use.
 */
#include "kit/outside/CandidateGathering.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {
using Kind = Candidate::Kind;

Net::Interface iface(std::string name, std::string address, bool p2p = false) {
  return Net::Interface{std::move(name), std::move(address), 24, p2p};
}
// Dereferences the parse result, so the text must be a valid address; at() below keeps the
// optional, because srflx and mapped may be absent.
Candidate c(Kind kind, std::string_view address) { return Candidate{kind, *PeerAddress::parse(address)}; }
std::optional<PeerAddress> at(std::string_view address) { return PeerAddress::parse(address); }

TEST(CandidateGathering, InterfacesProbeAndMappingBecomeAnOrderedList) {
  const std::vector<Net::Interface> partTable{iface("en0", "192.168.1.20"), iface("en0", "fe80::1%en0"),
                                              iface("utun3", "2001:db8::2"), iface("bridge100", "10.0.0.1"),
                                              iface("en5", "192.0.2.9", true)};
  const std::vector<Net::Interface> linux{
      iface("eth0", "192.168.7.2"),  iface("wlp2s0", "10.1.1.5"),    iface("br0", "172.20.0.1"),
      iface("docker0", "172.17.0.1"), iface("veth1", "10.200.0.1"), iface("wg0", "10.66.0.2"),
      iface("tun0", "10.8.0.2"),     iface("lo", "127.0.0.1"),       iface("eth0", "2001:db8:5::1"),
      iface("lo", "::1"),            iface("virbr0", "192.168.122.1")};
  struct Case {
    const char* what;
    std::vector<Net::Interface> interfaces;
    std::optional<std::uint16_t> port, v6Port;
    std::optional<PeerAddress> srflx, mapped;
    bool loopbackOnly;
    std::vector<Candidate> expected;
  } cases[] = {
      {"home interfaces only, no link-local, no point-to-point", partTable, 5000, 6000, {}, {}, false,
       {c(Kind::lan, "192.168.1.20:5000"), c(Kind::lan, "10.0.0.1:5000")}},
      {"Linux names", linux, 5000, 6000, {}, {}, false,
       {c(Kind::lan, "192.168.7.2:5000"), c(Kind::lan, "10.1.1.5:5000"), c(Kind::lan, "172.20.0.1:5000"),
        c(Kind::ipv6, "[2001:db8:5::1]:6000")}},
      {"loopback and link-local IPv4 on en", {iface("en0", "169.254.3.4"), iface("en1", "127.0.0.1")}, 5000, 6000,
       {}, {}, false, {}},
      {"public IPv6 without its port", {iface("en0", "2001:db8::9")}, 5000, {}, {}, {}, false, {}},
      {"IPv4 without its port", {iface("en0", "192.168.1.20"), iface("en0", "2001:db8::9")}, {}, 6000, {}, {},
       false, {c(Kind::ipv6, "[2001:db8::9]:6000")}},
      {"private IPv6 is not offered", {iface("en0", "fd00::5")}, 5000, 6000, {}, {}, false, {}},
      {"unreadable address text", {iface("en0", ""), iface("en0", "not-an-ip")}, 5000, 6000, {}, {}, false, {}},
      {"mapped confirmed by STUN comes first", {}, 5000, 6000, at("203.0.113.7:41000"), at("203.0.113.7:5000"),
       false, {c(Kind::mapped, "203.0.113.7:5000"), c(Kind::stun, "203.0.113.7:41000")}},
      {"mapped of another address", {}, 5000, 6000, at("203.0.113.7:41000"), at("198.51.100.1:5000"), false,
       {c(Kind::stun, "203.0.113.7:41000")}},
      {"mapped that is not public", {}, 5000, 6000, at("10.0.0.7:41000"), at("10.0.0.7:5000"), false,
       {c(Kind::stun, "10.0.0.7:41000")}},
      {"mapped without STUN", {}, 5000, 6000, {}, at("203.0.113.7:5000"), false, {}},
      {"same address twice", {iface("en0", "192.168.1.20"), iface("en1", "192.168.1.20")}, 5000, 6000, {}, {},
       false, {c(Kind::lan, "192.168.1.20:5000")}},
      {"stun equal to a lan address", {iface("en0", "192.0.2.30")}, 5000, 6000, at("192.0.2.30:5000"), {}, false,
       {c(Kind::lan, "192.0.2.30:5000")}},
      {"loopback only with its port", partTable, 5000, 6000, at("203.0.113.7:41000"), at("203.0.113.7:5000"), true,
       {c(Kind::lan, "127.0.0.1:5000"), c(Kind::mapped, "203.0.113.7:5000"), c(Kind::stun, "203.0.113.7:41000")}},
      {"loopback only without a port", partTable, {}, 6000, at("203.0.113.7:41000"), {}, true,
       {c(Kind::stun, "203.0.113.7:41000")}},
  };
  // The vectors are compared whole, so a wrong order fails as well as a wrong entry, and the label
  // names the failing case.
  for (const auto& t : cases)
    EXPECT_EQ(gatherCandidates(t.interfaces, t.port, t.v6Port, t.srflx, t.mapped, t.loopbackOnly), t.expected)
        << t.what;
}

TEST(CandidateGathering, KeepsTheFirstSixteen) {
  std::vector<Net::Interface> many;
  for (int i = 1; i <= 20; ++i) many.push_back(iface("eth" + std::to_string(i), "10.0.0." + std::to_string(i)));
  const auto list = gatherCandidates(many, 5000, 6000, at("203.0.113.7:41000"), {}, false);
  ASSERT_EQ(list.size(), Candidate::maxCount);
  EXPECT_EQ(list.front(), c(Kind::lan, "10.0.0.1:5000"));
  EXPECT_EQ(list.back(), c(Kind::lan, "10.0.0.16:5000"));
}

}  // namespace
}  // namespace qx
