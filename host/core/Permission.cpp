/*
 * Turns a permission state into fixed literal text, so the returned view stays valid for the whole
 * run.
 */
#include "host/core/Permission.hpp"

namespace qx {

std::string_view name(Permission permission) {
  switch (permission) {
    case Permission::allowed:
      return "allowed";
    case Permission::notYet:
      return "notYet";
    case Permission::testMode:
      return "testMode";
  }
  return "testMode";
}

}  // namespace qx
