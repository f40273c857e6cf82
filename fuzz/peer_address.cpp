// Address text readers on arbitrary text: every value they give keeps the address invariant
// and reads back from its own text form.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Check.hpp"
#include "kit/protocol/Net.hpp"
#include "kit/protocol/PeerAddress.hpp"

namespace {
using namespace qx;

// Recognises an IPv4 address mapped into IPv6: ten zero bytes, then FF FF, then the four IPv4
// bytes.
bool isMappedForm(std::span<const std::uint8_t> ip) {
  if (ip.size() != 16) return false;
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

// An address has 4 or 16 bytes and is never in mapped form, so one IPv4 address cannot exist in
// two unequal shapes. Both its full text and its host text with the port must lead back to the
// same value.
void checkAddress(const PeerAddress& a) {
  CHECK(a.ip().size() == 4 || a.ip().size() == 16);
  CHECK(!isMappedForm(a.ip()));
  const auto back = PeerAddress::parse(a.description());
  CHECK(back && *back == a);
  CHECK(PeerAddress::fromHost(a.ipText(), a.port()) == a);
}

// Fixed interfaces keep the result dependent on the input alone, not on the machine that runs it.
const std::vector<Net::Interface> interfaces{
    {"eth0", "192.168.1.10", 24, false}, {"eth0", "fe80::a%eth0", 64, false},
    {"wlp2s0", "10.1.0.5", 16, false},   {"tun0", "10.8.0.2", 24, true},
    {"br0", "2001:db8::1", 48, false},   {"lo", "127.0.0.1", 8, false},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto a = PeerAddress::parse(text)) checkAddress(*a);
  const auto fromHost = PeerAddress::fromHost(text, 4242);
  if (fromHost) checkAddress(*fromHost);

  const auto bytes = Net::ipBytes(text);
  if (bytes) {
    CHECK(bytes->size() == 4 || bytes->size() == 16);
    // Both readers must agree on every text: the same address when `ipBytes` succeeds, and no
    // address from `fromHost` when it does not.
    CHECK(PeerAddress::make(*bytes, 4242) == fromHost);
  } else {
    CHECK(!fromHost);
  }

  // Compares numbers rather than spellings, so the input need not be the canonical text of the
  // port.
  if (auto port = parsePort(text)) CHECK(parsePort(std::to_string(*port)) == port);

  if (auto e = Net::endpoint(text)) {
    CHECK(!e->host.empty() && e->port != 0);
    const bool bracketed = e->host.size() >= 2 && e->host.front() == '[' && e->host.back() == ']';
    // A host that still carries its own brackets is exempt from the round trip.
    if (!bracketed) CHECK(Net::endpoint(Net::hostPort(e->host, e->port)) == e);
  }

  (void)Net::isLoopback(text);
  (void)Net::isHomeAddress(text, interfaces, false);
  (void)Net::isHomeAddress(text, interfaces, true);
  return 0;
}
