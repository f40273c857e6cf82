#pragma once
// Internal to platform/dispatch: the state a Queue shares with its thread and clocks.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/dispatch/Clock.hpp"

namespace qx::detail {
struct QueueCore {
  QueueCore(std::string label, std::shared_ptr<Clock> clock);

  bool isCurrent() const;
  void post(std::move_only_function<void()> fn);
  // Runs fn; an exception ends the process with the queue's label in the message.
  void invoke(std::move_only_function<void()>& fn) noexcept;

  const std::string label;
  const std::shared_ptr<Clock> clock;
  // Not the one-thread hint: with it, work posted by a handler waits in a private list until
  // the handler returns, behind work another thread posted meanwhile, so a caller that saw the
  // handler's result could overtake the handler's own posts.
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread thread;
};
}  // namespace qx::detail
