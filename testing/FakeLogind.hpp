#pragma once
// Stands in for logind on a private bus (see DbusDaemon): owns org.freedesktop.login1 and
// answers Manager.Inhibit(ssss) with one end of a pipe, keeping the other end to see when the
// caller releases it. Runs its own thread; safe to query from the test's.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qx::testing {

class FakeLogind {
 public:
  struct Call {
    std::string what, who, why, mode;
    friend bool operator==(const Call&, const Call&) = default;
  };
  struct Options {
    bool answer = true;  // false: take the call and never reply
  };

  // Throws std::runtime_error when the bus cannot be reached or the name is taken.
  explicit FakeLogind(const std::string& busAddress) : FakeLogind(busAddress, Options{}) {}
  FakeLogind(const std::string& busAddress, Options options);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  std::vector<Call> calls() const;
  // Whether the descriptor handed out by call number index (from 0) has been closed by every
  // holder, waiting up to timeout for it.
  bool released(std::size_t index, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::testing
