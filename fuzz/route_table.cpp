// The default-gateway parser on arbitrary text: a found gateway is never 0.0.0.0, the answer
// does not depend on a final line break, and an extra default route of a worse metric after
// the table never changes it.
#include <string>
#include <string_view>

#include "fuzz/Check.hpp"
#include "platform/portmap/DefaultGateway.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx::portmap;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto gateway = parseDefaultGateway(text);
  if (gateway) CHECK((*gateway != std::array<std::uint8_t, 4>{}));
  CHECK(parseDefaultGateway(text + "\n") == gateway);
  if (gateway && !text.empty() && text.back() == '\n') {
    const std::string worse = text + "zz0\t00000000\t0101A8C0\t0003\t0\t0\t4294967295\t00000000\t0\t0\t0\n";
    CHECK(parseDefaultGateway(worse) == gateway);
  }
  return 0;
}
