#include "host/app/AppOptions.hpp"

#include <charconv>

namespace qx {

std::string AppOptions::usage() {
  return "usage: qx-host-app [--data DIR] [--port N] [--loopback-only] [--no-advertise] [--name TEXT]";
}

std::optional<AppOptions> AppOptions::parse(const std::vector<std::string>& arguments, Error* error) {
  AppOptions o;
  auto fail = [&](std::string message) -> std::optional<AppOptions> {
    if (error != nullptr) error->message = std::move(message);
    return std::nullopt;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    if (a == "--data") {
      auto v = value();
      if (!v || v->empty()) return fail("--data needs a folder");
      o.data = std::filesystem::path(*v);
    } else if (a == "--port") {
      auto v = value();
      if (!v) return fail("--port needs a value");
      unsigned n = 0;
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
      if (ec != std::errc() || end != v->data() + v->size() || n > 65535) return fail("--port takes 0 to 65535");
      o.port = static_cast<std::uint16_t>(n);
    } else if (a == "--loopback-only") {
      o.loopbackOnly = true;
    } else if (a == "--no-advertise") {
      o.advertise = false;
    } else if (a == "--name") {
      auto v = value();
      if (!v) return fail("--name needs a value");
      o.name = *v;
    } else if (a == "--help" || a == "-h") {
      return fail("");
    } else {
      return fail("unknown argument " + a);
    }
  }
  return o;
}

}  // namespace qx
