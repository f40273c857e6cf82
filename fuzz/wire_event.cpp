// One sequenced input event: round trip, and the size the batcher counts is the size written.
#include <cstdint>
#include <cstdlib>

#include "kit/protocol/Wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx::WireReader reader(qx::ByteView(data, size));
  auto event = qx::Wire::decodeEvent(reader);
  if (!event) return 0;
  qx::Bytes again;
  qx::Wire::encodeEvent(*event, again);
  if (qx::Wire::encodedSize(*event) != again.size()) std::abort();
  if (again.size() != reader.position()) std::abort();  // a decoded event is re-encoded byte for byte in size
  qx::WireReader second(again);
  auto back = qx::Wire::decodeEvent(second);
  if (!back || !(*back == *event) || !second.atEnd()) std::abort();
  return 0;
}
