/*
 * Carries a signal from its handler to the event loop through a pipe: the handler writes a byte,
 * the notifier wakes and runs quit_.
 */
#include "host/platform/SignalQuit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <QSocketNotifier>

namespace qx {

namespace {
int pipeFds[2] = {-1, -1};
std::atomic<int> received{0};

void onSignal(int) {
  // fetch_add returns the old count: 0 for the first signal, 1 for the second, which exits here.
  if (received.fetch_add(1) >= 1) ::_exit(130);
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(pipeFds[1], &byte, 1);
}
}  // namespace

SignalQuit::SignalQuit(std::function<void()> quit) : quit_(std::move(quit)) {
  // The pipe outlives the object, and a later SignalQuit reuses it.
  if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char buffer[16];
    // Bytes left unread would wake the notifier again.
    while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    if (quit_) quit_();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

SignalQuit::~SignalQuit() = default;

}  // namespace qx
