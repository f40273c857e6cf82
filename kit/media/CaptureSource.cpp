#include "kit/media/CaptureSource.hpp"

#include <algorithm>
#include <mutex>

#include "platform/capture/CaptureStream.hpp"

namespace qx {

struct CaptureSource::Core {
  Options options;
  mutable std::mutex mutex;
  // Guarded by mutex. Handlers are shared so a call in progress keeps the one it started with.
  std::shared_ptr<const FrameHandler> onFrame;
  std::shared_ptr<const FailureHandler> onFailure;
  bool running = false;
  std::vector<DisplayInfo> displays;
  std::uint32_t display = 0;
  // Advanced by every start() and stop(): a stream of an older generation delivers nothing.
  std::uint64_t generation = 0;
  std::unique_ptr<CaptureStream> stream;
};

namespace {

DisplayInfo info(const Monitor& m) {
  return DisplayInfo{m.id, m.name.empty() ? "Display" : m.name, static_cast<std::uint16_t>(std::min<std::uint32_t>(m.width, 65535)),
                     static_cast<std::uint16_t>(std::min<std::uint32_t>(m.height, 65535))};
}

// The handler in `field` while generation `gen` is current; nothing once a newer start or a
// stop came. It is called after the lock is released.
template <typename Handler>
std::shared_ptr<const Handler> currentHandler(const std::weak_ptr<CaptureSource::Core>& weak, std::uint64_t gen,
                                              std::shared_ptr<const Handler> CaptureSource::Core::*field) {
  auto core = weak.lock();
  if (!core) {
    return nullptr;
  }
  std::lock_guard lock(core->mutex);
  return core->generation == gen ? core.get()->*field : nullptr;
}

// Starts a stream for generation `gen`; the returned stream belongs to the caller.
std::unique_ptr<CaptureStream> launch(const std::shared_ptr<CaptureSource::Core>& core, std::uint64_t gen,
                                      std::uint32_t wanted) {
  std::weak_ptr<CaptureSource::Core> weak = core;
  CaptureStream::Callbacks cb;
  cb.started = [weak, gen](bool failed, const std::vector<Monitor>& monitors, std::uint32_t captured) {
    auto core = weak.lock();
    if (!core) {
      return false;
    }
    std::shared_ptr<const CaptureSource::FailureHandler> report;
    {
      std::lock_guard lock(core->mutex);
      if (core->generation != gen) {
        return false;  // a newer start or a stop came: end quietly
      }
      if (!failed) {
        core->displays.clear();
        for (const Monitor& m : monitors) {
          core->displays.push_back(info(m));
        }
        core->display = captured;
      }
      report = core->onFailure;
    }
    if (report && *report) {
      (*report)(failed);
    }
    return !failed;
  };
  cb.wantsFrames = [weak, gen] { return currentHandler(weak, gen, &CaptureSource::Core::onFrame) != nullptr; };
  cb.frame = [weak, gen](PixelBuffer buffer, std::uint64_t ns) {
    if (auto handler = currentHandler(weak, gen, &CaptureSource::Core::onFrame); handler && *handler) {
      (*handler)(std::move(buffer), ns);
    }
  };
  cb.lost = [weak, gen] {
    if (auto report = currentHandler(weak, gen, &CaptureSource::Core::onFailure); report && *report) {
      (*report)(true);
    }
  };
  CaptureOptions o;
  o.display = core->options.display;
  o.shm = core->options.shm;
  o.poolSize = core->options.poolSize;
  return std::make_unique<CaptureStream>(std::move(o), wanted, std::move(cb));
}

}  // namespace

CaptureSource::CaptureSource(Options options) : core_(std::make_shared<Core>()) {
  core_->options = std::move(options);
  if (auto monitors = queryMonitors(core_->options.display)) {
    core_->display = monitors->front().id;
    for (const Monitor& m : *monitors) {
      if (m.primary) {
        core_->display = m.id;
        break;
      }
    }
  }
}

CaptureSource::~CaptureSource() {
  std::unique_ptr<CaptureStream> old;
  {
    std::lock_guard lock(core_->mutex);
    ++core_->generation;
    core_->running = false;
    old = std::move(core_->stream);
  }
}

ScreenSource::FrameHandler CaptureSource::onFrame() const {
  std::lock_guard lock(core_->mutex);
  return core_->onFrame ? *core_->onFrame : FrameHandler();
}

void CaptureSource::setOnFrame(FrameHandler handler) {
  std::shared_ptr<const FrameHandler> old;
  {
    std::lock_guard lock(core_->mutex);
    old = std::move(core_->onFrame);
    if (handler) {
      core_->onFrame = std::make_shared<const FrameHandler>(std::move(handler));
    }
  }
}

CaptureSource::FailureHandler CaptureSource::onFailure() const {
  std::lock_guard lock(core_->mutex);
  return core_->onFailure ? *core_->onFailure : FailureHandler();
}

void CaptureSource::setOnFailure(FailureHandler handler) {
  std::shared_ptr<const FailureHandler> old;
  {
    std::lock_guard lock(core_->mutex);
    old = std::move(core_->onFailure);
    if (handler) {
      core_->onFailure = std::make_shared<const FailureHandler>(std::move(handler));
    }
  }
}

void CaptureSource::start() {
  std::unique_ptr<CaptureStream> old;
  std::uint64_t gen = 0;
  std::uint32_t wanted = 0;
  {
    std::lock_guard lock(core_->mutex);
    core_->running = true;
    gen = ++core_->generation;
    wanted = core_->display;
    old = std::move(core_->stream);
  }
  old.reset();  // a start while one runs replaces it
  auto stream = launch(core_, gen, wanted);
  std::unique_ptr<CaptureStream> superseded;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->generation == gen) {
      core_->stream = std::move(stream);
    } else {
      superseded = std::move(stream);  // a stop() or start() came meanwhile
    }
  }
}

void CaptureSource::stop() {
  std::unique_ptr<CaptureStream> old;
  {
    std::lock_guard lock(core_->mutex);
    core_->running = false;
    ++core_->generation;
    old = std::move(core_->stream);
  }
}

std::vector<DisplayInfo> CaptureSource::displays() const {
  std::lock_guard lock(core_->mutex);
  return core_->displays;
}

std::uint32_t CaptureSource::display() const {
  std::lock_guard lock(core_->mutex);
  return core_->display;
}

void CaptureSource::setDisplay(std::uint32_t id) {
  {
    std::lock_guard lock(core_->mutex);
    const std::uint32_t old = core_->display;
    core_->display = id;
    if (!core_->running || id == old) {
      return;
    }
  }
  stop();
  start();
}

bool CaptureSource::running() const {
  std::lock_guard lock(core_->mutex);
  return core_->running;
}

std::vector<int> CaptureSource::sysvSegmentIds() const {
  std::lock_guard lock(core_->mutex);
  return core_->stream ? core_->stream->sysvSegmentIds() : std::vector<int>{};
}

}  // namespace qx
