#pragma once
// The two permission readings on an X display: the screen can be read when a 1x1 image of the
// root window comes back; input can be injected when the server offers XTEST 2.2 or later. One
// kept connection; no display means neither.
#include <memory>
#include <string>

#include "host/core/Ports.hpp"
#include "host/platform/KeptXConnection.hpp"

namespace qx {

class X11Permissions {
 public:
  explicit X11Permissions(std::string display);
  bool screen();
  bool input();
  // Readers over this object, which must outlive them.
  PermissionReader reader();

 private:
  KeptXConnection x_;
  // The server's XTEST answer on the current connection (it does not change while connected).
  unsigned xtestGeneration_ = 0;
  bool xtest_ = false;
};

}  // namespace qx
