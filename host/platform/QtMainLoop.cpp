/*
 * Hands work to Qt's event loop through a plain QObject whose thread is, by definition, the main
 * one.
 */
#include "host/platform/QtMainLoop.hpp"

#include <cmath>

#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace qx {

namespace {
class QtTimer : public MainLoop::Timer {
 public:
  QtTimer(double seconds, std::function<void()> tick) {
    timer_.setTimerType(Qt::PreciseTimer);
    // QTimer counts whole milliseconds: 0.0166 s becomes 17, and anything under half a millisecond
    // becomes 0.
    timer_.setInterval(static_cast<int>(std::lround(seconds * 1000)));
    QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};
}  // namespace

QtMainLoop::QtMainLoop() : context_(std::make_unique<QObject>()) {}
QtMainLoop::~QtMainLoop() = default;

void QtMainLoop::post(std::function<void()> fn) {
  // The context is the receiver: fn runs on its thread, and calls still queued when it is
  // destroyed are dropped.
  QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

std::unique_ptr<MainLoop::Timer> QtMainLoop::repeat(double seconds, std::function<void()> tick) {
  return std::make_unique<QtTimer>(seconds, std::move(tick));
}

bool QtMainLoop::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace qx
