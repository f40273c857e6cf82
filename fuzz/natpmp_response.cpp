// The NAT-PMP response decoder: whatever it accepts encodes back to the same bytes.
#include <variant>

#include "fuzz/Check.hpp"
#include "platform/portmap/NatPmpMessage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx::portmap;
  const auto response = decodeResponse({data, size});
  if (!response) return 0;
  const auto encoded = std::visit([](const auto& r) { return encode(r); }, *response);
  CHECK(encoded.size() == size);
  CHECK(std::equal(encoded.begin(), encoded.end(), data));
  return 0;
}
