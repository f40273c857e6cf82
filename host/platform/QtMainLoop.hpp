#pragma once
// The main loop on Qt's event loop: posted tasks are queued calls, timers are QTimers.
#include <memory>

#include <QObject>

#include "host/core/Ports.hpp"

namespace qx {

class QtMainLoop : public MainLoop {
 public:
  // On the thread that runs the Qt event loop, after the application object exists.
  QtMainLoop();
  ~QtMainLoop() override;

  void post(std::function<void()> fn) override;
  std::unique_ptr<Timer> repeat(double seconds, std::function<void()> tick) override;
  bool isCurrent() const override;

 private:
  std::unique_ptr<QObject> context_;
};

}  // namespace qx
