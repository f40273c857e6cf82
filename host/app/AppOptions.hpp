#pragma once
// The command line of the host app: the headless host's own flags for where and how it listens.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qx {

struct AppOptions {
  std::optional<std::filesystem::path> data;
  std::uint16_t port = 0;
  bool loopbackOnly = false;
  bool advertise = true;
  std::optional<std::string> name;

  struct Error {
    std::string message;  // empty: help was asked for
  };
  static std::optional<AppOptions> parse(const std::vector<std::string>& arguments, Error* error);
  static std::string usage();
};

}  // namespace qx
