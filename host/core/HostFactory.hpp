#pragma once
// Makes the kit's service and what it needs from the app (creation steps 3 to 10): keep-awake,
// where the data lives, the device store, the input sink, the name, the service, the identity and
// the screen source.
#include <filesystem>
#include <functional>
#include <string>

#include "host/core/Ports.hpp"

namespace qx {

struct HostFactoryConfig {
  // Where the data lives without --data (the app's data folder).
  std::filesystem::path defaultFolder;
  // One JSON line on standard output (the input log, keep-awake, the service's lines).
  std::function<void(const std::string&)> writeLine;
  // One diagnostic line on standard error.
  std::function<void(const std::string&)> say;
  // The X display for real input; empty: $DISPLAY.
  std::string display;
};

ServiceFactory makeHostFactory(HostFactoryConfig config);

}  // namespace qx
