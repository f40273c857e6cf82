// Strings::format over arbitrary keys and names: each name appears as given once per placeholder
// it fills, and valid UTF-8 in gives valid UTF-8 out.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/Check.hpp"
#include "host/core/Strings.hpp"
#include "kit/protocol/Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string a = in.ConsumeRandomLengthString(64);
  const std::string b = in.ConsumeRandomLengthString(64);
  const std::int64_t n = in.ConsumeIntegral<std::int64_t>();
  const std::string key = in.ConsumeRemainingBytesAsString();
  const std::string out = qx::Strings::format(key, {std::string_view(a), n, std::string_view(b)});
  // Rebuild what one left-to-right pass must give and compare.
  std::string expected;
  int used = 0;
  for (std::size_t i = 0; i < key.size();) {
    const bool at = key.compare(i, 2, "%@") == 0;
    const bool count = key.compare(i, 4, "%lld") == 0;
    if ((at || count) && used < 3) {
      expected += used == 0 ? a : used == 1 ? std::to_string(n) : b;
      ++used;
      i += at ? 2 : 4;
    } else {
      expected.push_back(key[i]);
      ++i;
    }
  }
  CHECK(out == expected);
  if (qx::isValidUTF8(key) && qx::isValidUTF8(a) && qx::isValidUTF8(b)) CHECK(qx::isValidUTF8(out));
  return 0;
}
