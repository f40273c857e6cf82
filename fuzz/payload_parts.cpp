// Payload parts: decoding never fails, and what it gives survives re-encoding.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kit/security/PayloadParts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = qx::decodeParts(qx::ByteView(data, size));
  std::vector<std::pair<qx::PayloadPart, qx::Bytes>> list(parts.begin(), parts.end());
  const qx::Bytes again = qx::encodeParts(list);
  if (again.size() > size) std::abort();
  if (qx::decodeParts(again) != parts) std::abort();
  return 0;
}
