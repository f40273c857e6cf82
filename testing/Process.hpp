#pragma once
// Child processes for test fixtures: fork and exec (never a shell), bounded waits, and stopping
// by the exact PID that was started. A PID is only signalled while it is our unreaped child, so
// it can never name a stranger.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/types.h>

namespace qx::testing {

struct ProcessOptions {
  // argv[0] is looked up in PATH unless it contains a '/'.
  std::vector<std::string> argv;
  // Set in the child's environment only, over the inherited one.
  std::vector<std::pair<std::string, std::string>> setEnv;
  // Removed from the child's environment.
  std::vector<std::string> unsetEnv;
  // When >= 0, the child joins this network namespace (an open namespace file) before exec;
  // otherwise it starts in the calling thread's.
  int netnsFd = -1;
  // When >= 0, this descriptor is handed to the child as descriptor passAs.
  int passFd = -1;
  int passAs = 3;
  // For spawned processes: stdout and stderr go to this file (appended); empty means /dev/null.
  std::string logPath;
  // For spawned processes: when set, stderr goes to this file (appended) instead of logPath.
  std::string errPath;
  // The child gets SIGTERM when the thread that started it ends.
  bool dieWithParent = true;
};

struct ProcessResult {
  int exitCode = -1;    // the exit status when the process exited normally, else -1
  int signal = 0;       // the signal that ended it, else 0
  bool timedOut = false;
  std::string out;
  std::string err;

  bool ok() const { return !timedOut && exitCode == 0; }
  // A one-line account for assertion messages.
  std::string describe() const;
};

// The absolute path of an executable, searched in PATH when name has no '/'.
std::optional<std::string> findExecutable(std::string_view name);

// Runs a process to completion with stdin fed from input, capturing stdout and stderr. After
// timeout the process gets SIGTERM, then SIGKILL, and timedOut is set. A missing executable gives
// exit code 127 with the reason in err. Output stops being read once the process has exited, so
// a background grandchild holding the pipes cannot stall the caller.
ProcessResult runProcess(const ProcessOptions& options, std::chrono::milliseconds timeout,
                         std::string_view input = {});

// A long-running child. Stopped (SIGTERM, then SIGKILL after the grace period) by its
// destructor if still running.
class ChildProcess {
 public:
  static constexpr std::chrono::milliseconds kStopGrace{3000};

  ChildProcess() = default;
  // Starts the process; throws std::runtime_error when it cannot be started (missing
  // executable, exec failure).
  static ChildProcess spawn(const ProcessOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The PID while the child is unreaped, else -1.
  pid_t pid() const { return pid_; }
  // True while the child has not exited (reaps it when it has).
  bool running();
  // Waits up to timeout for the child to exit by itself; returns its wait status if it did.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  // SIGTERM, reap within grace, else SIGKILL and reap. Returns the wait status, or nothing when
  // there was no child. Idempotent.
  std::optional<int> stop(std::chrono::milliseconds grace = kStopGrace);
  // The wait status once the child has been reaped.
  std::optional<int> status() const { return status_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace qx::testing
