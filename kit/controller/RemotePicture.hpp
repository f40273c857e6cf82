#pragma once
// Where the host's picture goes inside a view, and how a picture position becomes the 16-bit
// coordinates of an absolute pointer event.
#include "kit/protocol/Geometry.hpp"

namespace qx {

struct RemotePicture {
  // The largest rectangle of the picture's aspect ratio that fits in the view, centred on the
  // view's middle. A picture size that is not finite and greater than 0 gives the view itself.
  static Rect fitted(Size size, Rect view);

  // Per axis: the first pixel maps to 0, the last (size - 1) to 65535, positions outside are
  // clamped. An axis whose size is not finite and greater than 1, or a NaN position, gives 0.
  static PointerCoordinates pointerCoordinates(Point position, Size size);
};

}  // namespace qx
