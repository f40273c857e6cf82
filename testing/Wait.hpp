#pragma once
// Bounded waiting for a condition another thread makes true.
#include <chrono>
#include <functional>
#include <thread>

namespace qx::testing {
// Polls predicate until it holds or timeout passes; returns its last value.
inline bool waitFor(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
}  // namespace qx::testing
