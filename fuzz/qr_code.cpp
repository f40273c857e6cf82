// The QR encoder over arbitrary bytes: no code, or a square of 21 + 4k modules, at most 177.
#include "fuzz/Check.hpp"
#include "host/platform/QrCode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto matrix = qx::qrCode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!matrix) return 0;
  CHECK(matrix->width >= 21 && matrix->width <= 177 && (matrix->width - 21) % 4 == 0);
  CHECK(matrix->dark.size() == static_cast<std::size_t>(matrix->width * matrix->width));
  return 0;
}
