#include "platform/capture/CaptureStream.hpp"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/capture/Monitors.hpp"
#include "platform/capture/ScreenGrabber.hpp"
#include "platform/capture/ShmImagePool.hpp"

namespace qx {

struct CaptureStream::Shared {
  CaptureOptions options;
  std::uint32_t wanted = 0;
  Callbacks callbacks;
  std::atomic<bool> stop{false};
  int wakeFd = -1;
  mutable std::mutex mutex;
  std::vector<int> sysvIds;

  ~Shared() {
    if (wakeFd >= 0) {
      ::close(wakeFd);
    }
  }
};

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t nowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

double nowSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

bool present(xcb_connection_t* c, xcb_extension_t* ext) {
  const xcb_query_extension_reply_t* r = xcb_get_extension_data(c, ext);
  return r != nullptr && r->present != 0;
}

// The root must be 24-bit TrueColor at 32 bits per pixel with R 0xFF0000, G 0xFF00, B 0xFF,
// least significant byte first: BGRA in memory.
bool bgraRoot(xcb_connection_t* c, int screenNumber) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return false;
  }
  bool bpp32 = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == 24) {
      bpp32 = f.data->bits_per_pixel == 32;
    }
  }
  if (!bpp32) {
    return false;
  }
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
    xcb_screen_next(&it);
  }
  if (it.rem == 0) {
    return false;
  }
  const xcb_screen_t* screen = it.data;
  if (screen->root_depth != 24) {
    return false;
  }
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
               v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
      }
    }
  }
  return false;
}

bool meets(const xcb_rectangle_t& r, const Monitor& m) {
  const long rx1 = r.x, ry1 = r.y, rx2 = rx1 + r.width, ry2 = ry1 + r.height;
  const long mx1 = m.x, my1 = m.y, mx2 = mx1 + m.width, my2 = my1 + m.height;
  return rx1 < mx2 && mx1 < rx2 && ry1 < my2 && my1 < ry2;
}

bool inside(int x, int y, const Monitor& m) {
  return x >= m.x && y >= m.y && x < m.x + static_cast<long>(m.width) && y < m.y + static_cast<long>(m.height);
}

class Session {
 public:
  explicit Session(std::shared_ptr<CaptureStream::Shared> shared) : s_(std::move(shared)) {}

  void run() {
    pthread_setname_np(pthread_self(), "qx.capture");
    int screenNumber = 0;
    c_ = xcb_connect(s_->options.display.empty() ? nullptr : s_->options.display.c_str(), &screenNumber);
    if (xcb_connection_has_error(c_) != 0 || !setUp(screenNumber)) {
      s_->callbacks.started(true, {}, 0);
      tearDown();
      return;
    }
    std::uint32_t wanted = s_->wanted;
    while (!s_->stop.load()) {
      const Outcome o = capture(wanted);
      if (o != Outcome::rerun) {
        break;
      }
    }
    tearDown();
  }

 private:
  enum class Outcome { end, rerun };

  bool setUp(int screenNumber) {
    root_ = defaultRoot(c_, screenNumber);
    if (root_ == 0 || !present(c_, &xcb_damage_id) || !present(c_, &xcb_xfixes_id) || !bgraRoot(c_, screenNumber)) {
      return false;
    }
    if (s_->options.shm != ShmMode::none && !present(c_, &xcb_shm_id) && s_->options.shm == ShmMode::sysv) {
      return false;
    }
    xcb_generic_error_t* error = nullptr;
    auto* fx = xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), &error);
    std::free(error);
    error = nullptr;
    auto* dv = xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), &error);
    std::free(error);
    const bool versions = fx != nullptr && fx->major_version >= 2 && dv != nullptr;
    std::free(fx);
    std::free(dv);
    if (!versions) {
      return false;
    }
    damage_ = xcb_generate_id(c_);
    xcb_damage_create(c_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    region_ = xcb_generate_id(c_);
    xcb_xfixes_create_region(c_, region_, 0, nullptr);
    xcb_xfixes_select_cursor_input(c_, root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    watch_ = MonitorWatch::subscribe(c_, root_);
    damageEvent_ = xcb_get_extension_data(c_, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    cursorEvent_ = xcb_get_extension_data(c_, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    return xcb_connection_has_error(c_) == 0;
  }

  void tearDown() {
    grabber_.reset();
    pool_.reset();
    {
      std::lock_guard lock(s_->mutex);
      s_->sysvIds.clear();
    }
    if (c_ != nullptr) {
      if (xcb_connection_has_error(c_) == 0) {
        if (damage_ != 0) {
          xcb_damage_destroy(c_, damage_);
        }
        if (region_ != 0) {
          xcb_xfixes_destroy_region(c_, region_);
        }
        xcb_flush(c_);
      }
      xcb_disconnect(c_);
      c_ = nullptr;
    }
  }

  // Reads every pending event. False when the connection broke.
  bool drainEvents() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      const std::uint8_t type = e->response_type & 0x7f;
      if (type == damageEvent_) {
        dirty_ = true;
      } else if (type == cursorEvent_) {
        cursorChanged_ = true;
        if (grabber_) {
          grabber_->cursorChanged();
        }
      } else if (watch_.isChange(e)) {
        rerun_ = true;
      }
      std::free(e);  // errors of unchecked requests end here too
    }
    return xcb_connection_has_error(c_) == 0;
  }

  bool damageMeets(const Monitor& m) {
    xcb_damage_subtract(c_, damage_, XCB_NONE, region_);
    xcb_generic_error_t* error = nullptr;
    xcb_xfixes_fetch_region_reply_t* r = xcb_xfixes_fetch_region_reply(c_, xcb_xfixes_fetch_region(c_, region_), &error);
    std::free(error);
    if (r == nullptr) {
      return true;  // cannot tell: count it
    }
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(r);
    const int n = xcb_xfixes_fetch_region_rectangles_length(r);
    bool hit = false;
    for (int i = 0; i < n && !hit; ++i) {
      hit = meets(rects[i], m);
    }
    std::free(r);
    return hit;
  }

  void fail() { s_->callbacks.started(true, {}, 0); }

  Outcome capture(std::uint32_t& wanted) {
    rerun_ = false;
    grabber_.reset();
    pool_.reset();
    const std::vector<Monitor> monitors = listMonitors(c_, root_);
    if (monitors.empty()) {
      fail();
      return Outcome::end;
    }
    Monitor chosen = monitors.front();
    for (const Monitor& m : monitors) {
      if (m.id == wanted) {
        chosen = m;
      }
    }
    if (chosen.width == 0 || chosen.height == 0) {
      fail();
      return Outcome::end;
    }
    pool_ = ShmImagePool::create(c_, static_cast<std::size_t>(chosen.width) * chosen.height * 4,
                                 std::max(1, s_->options.poolSize), s_->options.shm);
    if (!pool_) {
      fail();
      return Outcome::end;
    }
    {
      std::lock_guard lock(s_->mutex);
      s_->sysvIds = pool_->sysvIds();
    }
    grabber_ = std::make_unique<ScreenGrabber>(
        c_, root_,
        ScreenGrabber::Rect{chosen.x, chosen.y, static_cast<int>(chosen.width), static_cast<int>(chosen.height)},
        *pool_, true);
    if (!s_->callbacks.started(false, monitors, chosen.id)) {
      return Outcome::end;  // superseded by a newer start
    }
    wanted = chosen.id;

    bool pending = true;  // the first tick after a start always delivers
    double lastTick = -std::numeric_limits<double>::infinity();
    std::optional<std::pair<int, int>> lastPointer;
    const int xfd = xcb_get_file_descriptor(c_);
    while (!s_->stop.load()) {
      const double next = lastTick + s_->options.minInterval;
      const double wait = next - nowSeconds();
      pollfd fds[2] = {{xfd, POLLIN, 0}, {s_->wakeFd, POLLIN, 0}};
      const int timeoutMs = wait <= 0 ? 0 : std::min(100, static_cast<int>(std::ceil(wait * 1000)));
      ::poll(fds, 2, timeoutMs);
      if (s_->stop.load()) {
        return Outcome::end;
      }
      if (!drainEvents()) {
        s_->callbacks.lost();
        return Outcome::end;
      }
      if (rerun_) {
        return Outcome::rerun;
      }
      if (nowSeconds() < next) {
        continue;
      }
      lastTick = nowSeconds();
      if (dirty_) {
        dirty_ = false;
        pending = damageMeets(chosen) || pending;
      }
      std::optional<std::pair<int, int>> pointer;
      if (auto* p = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr)) {
        pointer = std::make_pair(static_cast<int>(p->root_x), static_cast<int>(p->root_y));
        std::free(p);
      }
      if (pointer && pointer != lastPointer) {
        const bool was = lastPointer && inside(lastPointer->first, lastPointer->second, chosen);
        if (was || inside(pointer->first, pointer->second, chosen)) {
          pending = true;
        }
        lastPointer = pointer;
      }
      if (cursorChanged_) {
        cursorChanged_ = false;
        if (pointer && inside(pointer->first, pointer->second, chosen)) {
          pending = true;
        }
      }
      if (!pending || !s_->callbacks.wantsFrames()) {
        continue;
      }
      const std::uint64_t captureNs = nowNs();
      auto frame = grabber_->grab(pointer);
      if (!frame) {
        switch (frame.error()) {
          case ScreenGrabber::GrabError::noFreeSegment:
          case ScreenGrabber::GrabError::failed:
            continue;  // the change stays pending
          case ScreenGrabber::GrabError::badMatch:
            return Outcome::rerun;
          case ScreenGrabber::GrabError::connection:
            s_->callbacks.lost();
            return Outcome::end;
        }
      }
      pending = false;
      s_->callbacks.frame(std::move(*frame), captureNs);
    }
    return Outcome::end;
  }

  std::shared_ptr<CaptureStream::Shared> s_;
  xcb_connection_t* c_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t damage_ = 0;
  std::uint32_t region_ = 0;
  std::uint8_t damageEvent_ = 0;
  std::uint8_t cursorEvent_ = 0;
  MonitorWatch watch_;
  std::unique_ptr<ShmImagePool> pool_;
  std::unique_ptr<ScreenGrabber> grabber_;
  bool dirty_ = false;
  bool cursorChanged_ = false;
  bool rerun_ = false;
};

}  // namespace

CaptureStream::CaptureStream(CaptureOptions options, std::uint32_t wanted, Callbacks callbacks)
    : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
  shared_->wanted = wanted;
  shared_->callbacks = std::move(callbacks);
  shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([shared = shared_] { Session(shared).run(); });
}

CaptureStream::~CaptureStream() {
  shared_->stop.store(true);
  if (shared_->wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(shared_->wakeFd, &one, sizeof one);
  }
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // ended from one of its own callbacks: it finishes by itself
  } else {
    thread_.join();
  }
}

std::vector<int> CaptureStream::sysvSegmentIds() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sysvIds;
}

std::optional<std::vector<Monitor>> queryMonitors(const std::string& display) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  auto monitors = listMonitors(c, defaultRoot(c, screen));
  xcb_disconnect(c);
  if (monitors.empty()) {
    return std::nullopt;
  }
  return monitors;
}

}  // namespace qx
