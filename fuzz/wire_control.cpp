// One control message (tag and body): round trip through its own encoding.
#include <cstdint>
#include <cstdlib>

#include "kit/protocol/Wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qx::WireReader reader(qx::ByteView(data, size));
  auto message = qx::Wire::decodeControl(reader);
  if (!message) return 0;
  qx::Bytes again;
  qx::Wire::encodeControl(*message, again);
  qx::WireReader second(again);
  auto back = qx::Wire::decodeControl(second);
  if (!back || !(*back == *message) || !second.atEnd()) std::abort();
  return 0;
}
