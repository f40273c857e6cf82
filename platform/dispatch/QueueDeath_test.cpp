/*
 * Checks that an exception escaping a posted handler kills the process with the queue's label and
 * the exception's text on stderr.
 */
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/Queue.hpp"

namespace qx {
namespace {
TEST(QueueDeath, ThrowingHandlerEndsTheProcessNamingTheQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sleep keeps the queue alive until its thread has run the handler.
  EXPECT_DEATH(
      {
        Queue queue("qx.test.boom");
        queue.async([] { throw std::runtime_error("bad state"); });
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "qx\\.test\\.boom.*bad state");
}
}  // namespace
}  // namespace qx
