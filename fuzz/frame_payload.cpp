// Frame payloads from a peer: unpack never reads past the input, and whatever unpacks packs
// back to exactly the same bytes.
#include <cstdio>
#include <cstdlib>

#include "kit/media/FramePayload.hpp"

#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                       \
    }                                                                     \
  } while (false)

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
