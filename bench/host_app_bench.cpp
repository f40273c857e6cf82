// The host app's readings on a real X server: one permission reading (screen, then input) on its
// kept connection, against one GetInputFocus round trip on a connection of the same server.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <xcb/xcb.h>

#include "host/platform/X11Permissions.hpp"
#include "testing/XvfbServer.hpp"

namespace {

qx::testing::XvfbServer& server() {
  static auto* x = new qx::testing::XvfbServer(qx::testing::XvfbServer::Options{640, 480});
  return *x;
}

void BM_RefreshPermissions(benchmark::State& state) {
  qx::X11Permissions permissions(server().displayName());
  const auto reader = permissions.reader();
  for (auto _ : state) {
    // What refreshPermissions asks of the readers, screen first.
    benchmark::DoNotOptimize(reader.screen());
    benchmark::DoNotOptimize(reader.input());
  }
}
BENCHMARK(BM_RefreshPermissions);

void BM_GetInputFocus(benchmark::State& state) {
  xcb_connection_t* c = xcb_connect(server().displayName().c_str(), nullptr);
  for (auto _ : state) {
    auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    benchmark::DoNotOptimize(reply);
    std::free(reply);
  }
  xcb_disconnect(c);
}
BENCHMARK(BM_GetInputFocus);

}  // namespace
