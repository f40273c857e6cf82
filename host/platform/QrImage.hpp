#pragma once
// The pairing link as a QR picture: one pixel per module, dark modules (19, 40, 107), light ones
// white, no quiet zone (the view pads it). The text is the link exactly as built.
#include <optional>
#include <string_view>

#include <QImage>

namespace qx {

std::optional<QImage> qrImage(std::string_view text);

}  // namespace qx
