// The rendezvous routes built on any parsed base URL: the base check never lets a plain URL to a
// host that is not loopback through, the rewritten URLs keep host, port and query, and every
// route lies below the base's path.
#include <string_view>

#include "fuzz/Check.hpp"
#include "kit/outside/RendezvousWire.hpp"

using namespace qx;
using http::Url;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const auto base = Url::parse(input.substr(0, newline));
  if (!base) return 0;
  const std::string_view id = newline == std::string_view::npos ? "00112233445566778899aabbccddeeff" : input.substr(newline + 1);

  const bool accepted = RendezvousWire::acceptableBase(*base);
  const bool plain = base->scheme == "http" || base->scheme == "ws";
  const bool secure = base->scheme == "https" || base->scheme == "wss";
  CHECK(!accepted || secure || (plain && base->isLoopback()));
  CHECK(accepted || !secure);

  for (const Url& route : {RendezvousWire::hostURL(*base, id), RendezvousWire::visitURL(*base, id),
                           RendezvousWire::turnURL(*base), RendezvousWire::turnUsedURL(*base)}) {
    CHECK(route.host == base->host && route.port == base->port && route.query == base->query);
    CHECK(route.path.starts_with(base->path));
    const Url socket = RendezvousWire::webSocketURL(route);
    CHECK(socket.host == route.host && socket.port == route.port && socket.path == route.path);
    CHECK(RendezvousWire::acceptableBase(socket) == accepted);
    const auto again = Url::parse(socket.text());
    CHECK(again && *again == socket);
  }
  CHECK(RendezvousWire::loggable(*base).find('?') == std::string::npos || base->path.find('?') != std::string::npos);
  return 0;
}
