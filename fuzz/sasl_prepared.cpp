// Reduced SASLprep and the long-term key on arbitrary bytes: the result is valid UTF-8 without
// the characters that map to nothing, and the key is a pure function of its inputs.
#include <string>
#include <string_view>

#include "fuzz/Check.hpp"
#include "kit/outside/StunMessage.hpp"
#include "kit/protocol/Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string prepared = StunMessage::saslPrepared(input);
  CHECK(isValidUTF8(prepared));
  for (std::string_view gone : {"\u00AD", "\u200B", "\u2060", "\uFEFF", "\uFE0F"})
    CHECK(prepared.find(gone) == std::string::npos);
  const std::size_t cut = size / 2;
  const auto key = StunMessage::longTermKey(input.substr(0, cut), "qx.test", input.substr(cut));
  CHECK(key == StunMessage::longTermKey(input.substr(0, cut), "qx.test", input.substr(cut)));
  return 0;
}
