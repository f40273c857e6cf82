// Body decoding as the sealed path uses it: the first byte picks the packet kind, the rest is the
// body. A decoded body stays within the input and survives its own encoding.
#include <cstdint>
#include <cstdlib>

#include "kit/protocol/Wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<std::uint8_t>(data[0] % 10);
  const qx::ByteView body(data + 1, size - 1);
  qx::WireReader reader(body);
  auto packet = qx::Wire::decodeBody(kind, reader);
  if (!packet) return 0;
  if (reader.position() > body.size() || packet->index() != kind) std::abort();

  qx::Bytes again;
  qx::Wire::encodeBody(*packet, again);
  qx::WireReader second(again);
  auto back = qx::Wire::decodeBody(kind, second);
  if (!back || !(*back == *packet) || !second.atEnd()) std::abort();
  return 0;
}
