#pragma once
// SIGINT, SIGTERM and SIGHUP ask the app to quit on its main loop; a second one ends the process
// at once with 130.
#include <functional>
#include <memory>

class QSocketNotifier;

namespace qx {

class SignalQuit {
 public:
  explicit SignalQuit(std::function<void()> quit);
  ~SignalQuit();
  SignalQuit(const SignalQuit&) = delete;
  SignalQuit& operator=(const SignalQuit&) = delete;

 private:
  std::function<void()> quit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace qx
