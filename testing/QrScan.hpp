#pragma once
// What a QR scanner (zbar) reads from an 8-bit grey picture, for tests that check the pictures we
// draw. Header-only so that only the tests that scan link zbar.
#include <zbar.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qx::testing {

inline std::optional<std::string> scanQr(const std::vector<unsigned char>& gray, int width, int height) {
  using namespace zbar;  // its C interface, declared inside the namespace in C++
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
  zbar_image_set_data(image, gray.data(), gray.size(), nullptr);
  std::optional<std::string> text;
  if (zbar_scan_image(scanner, image) > 0) {
    const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
    text = std::string(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return text;
}

}  // namespace qx::testing
