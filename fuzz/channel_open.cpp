// Opening datagrams. Even first byte: the rest is opened as it is. Odd first byte: the harness
// seals the tail (after a type byte and a counter byte) as the body of that type, so the tag
// passes and every body decoder behind open is reached. Either way the window moves only on
// success, and an accepted datagram is refused the second time.
#include <cstdint>
#include <cstdlib>

#include "fuzz/SecurityFixtures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx::fuzzing;
  if (size == 0) return 0;
  qx::Bytes datagram;
  if ((data[0] & 1) == 0) {
    datagram.assign(data + 1, data + size);
  } else {
    if (size < 3) return 0;
    datagram = sealForHost(data[1], data[2], qx::ByteView(data + 3, size - 3));
  }
  auto channel = hostChannel();
  // Move the window somewhere first, so replay and range checks are exercised.
  const qx::Packet ping(std::in_place_index<3>, qx::Ping{1});
  qx::Bytes body;
  qx::Wire::encodeBody(ping, body);
  if (!channel.open(sealForHost(4, 100, body))) std::abort();
  const qx::ReplayWindow before = channel.window();
  const std::uint64_t lastBefore = channel.lastCounter();
  auto packet = channel.open(datagram);
  if (!packet) {
    if (!(channel.window() == before) || channel.lastCounter() != lastBefore) std::abort();
    return 0;
  }
  if (channel.window() == before) std::abort();
  auto again = channel.open(datagram);
  if (again || !(again.error() == qx::QXError::replay())) std::abort();
  return 0;
}
