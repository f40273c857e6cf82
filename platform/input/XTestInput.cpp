#include "platform/input/XTestInput.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/capture/Monitors.hpp"
#include "platform/input/XConnection.hpp"

namespace qx {

struct XTestInput::Impl {
  xcb_connection_t* c = nullptr;
  std::uint32_t root = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  MonitorWatch watch;
  std::uint64_t displayGeneration = 0;
  bool rootDirty = false;
  std::chrono::steady_clock::time_point lastRead{};
  std::vector<xconn::EventHandler> handlers;

  ~Impl() {
    if (c != nullptr) xcb_disconnect(c);
  }
  bool ok() const { return c != nullptr && xcb_connection_has_error(c) == 0; }
};

namespace xconn {

xcb_connection_t* connect(const std::string& display, int* screen) {
  static std::mutex connecting;
  std::lock_guard lock(connecting);
  return xcb_connect(display.c_str(), screen);
}

xcb_connection_t* connection(XTestInput& input) { return input.impl().c; }
std::uint32_t root(XTestInput& input) { return input.impl().root; }
void addEventHandler(XTestInput& input, EventHandler handler) { input.impl().handlers.push_back(std::move(handler)); }

}  // namespace xconn

namespace {

bool hasXTest22(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
  if (ext == nullptr || ext->present == 0) return false;
  xcb_test_get_version_reply_t* v = xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr);
  if (v == nullptr) return false;
  const bool ok = v->major_version > 2 || (v->major_version == 2 && v->minor_version >= 2);
  std::free(v);
  return ok;
}

}  // namespace

XTestInput::XTestInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XTestInput::~XTestInput() = default;

std::unique_ptr<XTestInput> XTestInput::open(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  int screen = 0;
  impl->c = xconn::connect(display, &screen);
  if (!impl->ok() || !hasXTest22(impl->c)) return nullptr;
  impl->root = defaultRoot(impl->c, screen);
  if (impl->root == 0) return nullptr;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl->c));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screen) {
      impl->width = it.data->width_in_pixels;
      impl->height = it.data->height_in_pixels;
    }
  }
  impl->watch = MonitorWatch::subscribe(impl->c, impl->root);
  return std::unique_ptr<XTestInput>(new XTestInput(std::move(impl)));
}

bool XTestInput::available(const std::string& display) { return open(display) != nullptr; }

void XTestInput::motion(std::int16_t x, std::int16_t y) {
  if (!impl_->ok()) return;
  xcb_test_fake_input(impl_->c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, impl_->root, x, y, 0);
}

void XTestInput::button(std::uint8_t button, bool press) {
  if (!impl_->ok()) return;
  xcb_test_fake_input(impl_->c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE,
                      0, 0, 0);
}

void XTestInput::key(std::uint8_t keycode, bool press) {
  if (!impl_->ok()) return;
  xcb_test_fake_input(impl_->c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                      0);
}

void XTestInput::flush() {
  if (impl_->ok()) xcb_flush(impl_->c);
}

bool XTestInput::sync() {
  if (!impl_->ok()) return false;
  xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(impl_->c, xcb_get_input_focus(impl_->c), nullptr);
  std::free(r);
  pump(false);
  return r != nullptr;
}

bool XTestInput::connected() const { return impl_->ok(); }

std::pair<std::int32_t, std::int32_t> XTestInput::pointer() {
  if (!impl_->ok()) return {0, 0};
  xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(impl_->c, xcb_query_pointer(impl_->c, impl_->root), nullptr);
  if (r == nullptr) return {0, 0};
  const std::pair<std::int32_t, std::int32_t> p{r->root_x, r->root_y};
  std::free(r);
  return p;
}

void XTestInput::refreshRoot() {
  if (!impl_->rootDirty || !impl_->ok()) return;
  impl_->rootDirty = false;
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(impl_->c, xcb_get_geometry(impl_->c, impl_->root), nullptr);
  if (g == nullptr) return;
  impl_->width = g->width;
  impl_->height = g->height;
  std::free(g);
}

std::uint32_t XTestInput::rootWidth() {
  refreshRoot();
  return impl_->width;
}
std::uint32_t XTestInput::rootHeight() {
  refreshRoot();
  return impl_->height;
}

std::vector<XDisplayRect> XTestInput::displays() {
  if (!impl_->ok()) return {};
  std::vector<XDisplayRect> out;
  for (const Monitor& m : listMonitors(impl_->c, impl_->root)) out.push_back({m.id, m.x, m.y, m.width, m.height});
  return out;
}

std::uint64_t XTestInput::displayGeneration() {
  // Reading the socket costs a system call: on the hot path only every few milliseconds, in
  // between the events that flushes already read.
  const auto now = std::chrono::steady_clock::now();
  const bool read = now - impl_->lastRead >= std::chrono::milliseconds(20);
  if (read) impl_->lastRead = now;
  pump(read);
  return impl_->displayGeneration;
}

void XTestInput::pump(bool read) {
  if (!impl_->ok()) return;
  while (xcb_generic_event_t* e = read ? xcb_poll_for_event(impl_->c) : xcb_poll_for_queued_event(impl_->c)) {
    if (impl_->watch.isChange(e)) {
      ++impl_->displayGeneration;
      impl_->rootDirty = true;
    }
    for (const auto& h : impl_->handlers) h(e);
    std::free(e);
  }
}

}  // namespace qx
