// The settings loader: whatever it accepts is one object that survives a write and a re-read.
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fuzz/Check.hpp"
#include "platform/settings/SettingsDocument.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = qx::settings::parseDocument(std::span(data, size));
  if (!document) return 0;
  CHECK(document->is_object());
  const std::string text = qx::settings::serialiseDocument(*document);
  CHECK(qx::settings::isValidUtf8(text));
  const auto again = qx::settings::parseDocument(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  CHECK(again && *again == *document);
  CHECK(qx::settings::serialiseDocument(*again) == text);
  return 0;
}
