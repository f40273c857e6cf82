/*
 * Maps Quality and Route values to fixed names held in string literals; a value outside the listed
 * cases gives an empty view.
 */
#include "kit/protocol/State.hpp"

namespace qx {

std::string_view name(Quality q) {
  switch (q) {
    case Quality::fluid: return "fluid";
    case Quality::balanced: return "balanced";
    case Quality::sharpText: return "sharpText";
  }
  return {};
}

std::string_view name(Route r) {
  switch (r) {
    case Route::home: return "home";
    case Route::direct: return "direct";
    case Route::relay: return "relay";
  }
  return {};
}

}  // namespace qx
