/*
 * Encodes bytes with libqrencode and copies the result into a plain matrix, so the library's own
 * object is freed before returning.
 */
#include "host/platform/QrCode.hpp"

#include <qrencode.h>

namespace qx {

std::optional<QrMatrix> qrCode(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  QRcode* code = QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
                                   0, QR_ECLEVEL_M);
  if (code == nullptr) return std::nullopt;
  QrMatrix matrix;
  matrix.width = code->width;
  const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  matrix.dark.resize(count);
  // Only bit 0 of a libqrencode module byte is the colour; the other bits describe the module's
  // role.
  for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
  return matrix;
}

}  // namespace qx
