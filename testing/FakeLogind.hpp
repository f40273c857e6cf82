#pragma once
#include <cstdint>
// Stands in for logind on a private bus (see DbusDaemon): owns org.freedesktop.login1 and
// answers Manager.Inhibit(ssss) with one end of a pipe, keeping the other end to see when the
// caller releases it, and Manager.GetSession / GetSessionByPID with session objects whose
// LockedHint the test sets. Runs its own thread; safe to query from the test's.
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
  // A login session: its object answers LockedHint as the test sets it.
  struct Session {
    std::string id;
    std::uint32_t pid = 0;  // GetSessionByPID finds the session for this process id
    bool locked = false;
  };
  struct Options {
    bool answer = true;  // false: take the call and never reply
    std::vector<Session> sessions;
  };

  // Throws std::runtime_error when the bus cannot be reached or the name is taken.
  explicit FakeLogind(const std::string& busAddress) : FakeLogind(busAddress, Options{}) {}
  FakeLogind(const std::string& busAddress, Options options);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  std::vector<Call> calls() const;
  // "/org/freedesktop/login1/session/<id>".
  static std::string sessionPath(const std::string& id);
  void setLocked(const std::string& id, bool locked);
  // Whether the descriptor handed out by call number index (from 0) has been closed by every
  // holder, waiting up to timeout for it.
  bool released(std::size_t index, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::testing
