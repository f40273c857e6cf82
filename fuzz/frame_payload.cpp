// Frame payloads from a peer: unpack never reads past the input, and whatever unpacks packs
// back to exactly the same bytes.
#include <cstdio>
#include <cstdlib>

#include "fuzz/Check.hpp"
#include "kit/media/FramePayload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qx::ByteView input(data, size);
  const auto unpacked = qx::FramePayload::unpack(input);
  if (!unpacked) {
    return 0;
  }
  CHECK(unpacked->parameterSets.size() == input[0]);
  const qx::Bytes again = qx::FramePayload::pack(unpacked->parameterSets, unpacked->body);
  CHECK(again == qx::Bytes(input.begin(), input.end()));
  return 0;
}
