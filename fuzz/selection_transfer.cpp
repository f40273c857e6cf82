// Arbitrary GetProperty replies (types, formats, INCR sizes, chunk sequences) into one incoming
// selection transfer. It ends within its replies, never holds more than the cap, and what it
// gives decodes to valid UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <span>

#include "fuzz/Check.hpp"
#include "kit/protocol/Text.hpp"
#include "platform/clipboard/SelectionTransfer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  constexpr qx::SelectionTransfer::Atoms atoms{10, 31, 20};
  qx::SelectionTransfer t(atoms, 0);
  const std::uint32_t types[] = {0, 10, 31, 20, 99};
  const bool huge = in.ConsumeBool();
  std::size_t replies = 0;
  std::uint32_t lastOffset = 0;
  while (in.remaining_bytes() > 0 && !t.finished()) {
    const std::uint32_t type = in.PickValueInArray(types);
    const std::uint8_t format = in.PickValueInArray({std::uint8_t{0}, std::uint8_t{8}, std::uint8_t{16}, std::uint8_t{32}});
    const std::uint32_t after = in.ConsumeBool() ? 0 : in.ConsumeIntegral<std::uint32_t>();
    std::string value = in.ConsumeRandomLengthString(huge ? 4096 : 64);
    // Large transfers repeat the value so that the cap is reached.
    if (huge) value = std::string(value.size() * 64, value.empty() ? 'x' : value[0]) + value;
    const auto step = t.onProperty(type, format, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()), after);
    ++replies;
    if (step == qx::SelectionTransfer::Step::readSlice) CHECK(t.offset() > lastOffset);
    lastOffset = step == qx::SelectionTransfer::Step::readSlice ? t.offset() : 0;
    CHECK((step == qx::SelectionTransfer::Step::done) == t.finished());
  }
  CHECK(!t.expired(0.49));
  if (const auto r = t.result()) {
    CHECK(t.finished());
    CHECK(r->size() <= qx::SelectionTransfer::maxBytes);
    const std::string text = qx::decodeUTF8(std::span(reinterpret_cast<const std::uint8_t*>(r->data()), r->size()));
    CHECK(qx::isValidUTF8(text));
  } else {
    CHECK(!t.finished() || replies > 0);
  }
  return 0;
}
