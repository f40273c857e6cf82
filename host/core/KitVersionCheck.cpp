/*
 * Starts a version check and brings its answer back to the main loop, with a detached thread doing
 * the blocking wait so that the caller returns at once.
 */
#include "host/core/KitVersionCheck.hpp"

#include <thread>

namespace qx {

KitVersionCheck::KitVersionCheck(std::shared_ptr<MainLoop> loop, Check check) : loop_(loop), check_(std::move(check)) {
  if (!check_) {
    check_ = [](std::string url, std::optional<std::string> version) {
      return KillSwitch::check(std::move(url), "qx.versions", std::move(version), "linux");
    };
  }
}

void KitVersionCheck::check(const http::Url& url, std::optional<std::string> version, std::function<void(bool)> done) {
  auto future = check_(url.text(), std::move(version));
  // The process may end before the answer; nothing waits for this thread.
  std::thread([future = std::move(future), loop = loop_, done = std::move(done)]() mutable {
    const bool outOfDate = future.get();
    // The loop is held weakly: if it is gone by now, the answer is dropped and done is not called.
    if (auto l = loop.lock()) l->post([done = std::move(done), outOfDate] { done(outOfDate); });
  }).detach();
}

}  // namespace qx
