// Plain packet decoding: never a crash, and whatever decodes survives its own encoding.
#include <cstdint>
#include <cstdlib>

#include "kit/protocol/Wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto packet = qx::Wire::decode(qx::ByteView(data, size));
  if (!packet) return 0;
  const qx::Bytes again = qx::Wire::encode(*packet);
  auto back = qx::Wire::decode(again);
  if (!back || !(*back == *packet)) std::abort();
  return 0;
}
