// Session acceptance: decoding gives cleaned text, the encoding always fits the handshake, and a
// value whose encoding dropped nothing decodes back to itself.
#include <cstdint>
#include <cstdlib>

#include "kit/protocol/Text.hpp"
#include "kit/security/SessionAccept.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto accept = qx::SessionAccept::decode(qx::ByteView(data, size));
  if (!accept) {
    if (size >= 5 && size - 5 >= data[4]) std::abort();
    return 0;
  }
  if (!qx::isValidUTF8(accept->macName) || accept->macName.size() > qx::SessionAccept::maxNameBytes) std::abort();
  const qx::Bytes encoded = accept->encoded();
  if (encoded.size() > qx::SessionAccept::maxEncodedBytes) std::abort();
  auto back = qx::SessionAccept::decode(encoded);
  if (!back) std::abort();
  const bool nothingDropped =
      back->candidates.size() == accept->candidates.size() && back->ticket.has_value() == accept->ticket.has_value();
  if (nothingDropped && !(*back == *accept)) std::abort();
  return 0;
}
