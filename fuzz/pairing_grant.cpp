// Grant decoding: the name that comes out is valid UTF-8 within 64 bytes, and the grant survives
// its own encoding.
#include <cstdint>
#include <cstdlib>

#include "kit/protocol/PairingGrant.hpp"
#include "kit/protocol/Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto grant = qx::PairingGrant::decode(qx::ByteView(data, size));
  if ((size < qx::PairingGrant::minBytes) != !grant) std::abort();
  if (!grant) return 0;
  if (!qx::isValidUTF8(grant->macName) || grant->macName.size() > qx::PairingGrant::maxNameBytes) std::abort();
  const qx::Bytes again = grant->encoded();
  if (again.size() != qx::PairingGrant::minBytes + grant->macName.size()) std::abort();
  auto back = qx::PairingGrant::decode(again);
  if (!back || !(*back == *grant)) std::abort();
  return 0;
}
