#pragma once
// Opens a build-time link with the desktop's handler; never through a shell.
#include "host/core/Ports.hpp"

namespace qx {

class DesktopUrlOpener : public UrlOpener {
 public:
  void open(std::string_view url) override;
};

}  // namespace qx
