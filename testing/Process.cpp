/*
 * Starts child processes and collects their output and wait status. Both public routes resolve the
 * program with findExecutable and go through launch, which forks, sets up the child and reports a
 * failed exec back over a pipe. runProcess stays on the calling thread and multiplexes stdin,
 * stdout and stderr until the child exits or the deadline passes. ChildProcess::spawn normally
 * hands launch to the Keeper thread and returns an owner of the PID. After that, reaping goes
 * through tryReap, and a PID is signalled only before it has been reaped.
 */
#include "testing/Process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qx::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Sole owner of a descriptor, with -1 meaning none. A move leaves -1 in the source, so each
// descriptor is closed once, also when an exception unwinds a half-built set of pipes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The error number is passed in rather than read here, since calls made between the failure and
// this one may overwrite errno.
std::string errnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls.
struct Prepared {
  std::string path;
  std::vector<std::string> argvStore;
  std::vector<std::string> envStore;
  // Null-terminated pointer arrays for execve. They point into the two stores above, so those
  // strings must not be changed or moved once these are filled.
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// The regular-file check matters because a directory with search permission also passes access
// with X_OK.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Prepared prepare(const ProcessOptions& options, const std::string& path) {
  Prepared p;
  p.path = path;
  p.argvStore = options.argv;
  // True for inherited entries that are unset or about to be replaced. With PATH in setEnv, the
  // inherited PATH is left out here and the new one is appended below, so the child sees PATH
  // once. A name in both lists ends up set.
  auto dropped = [&](std::string_view entry) {
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    for (const auto& n : options.unsetEnv)
      if (n == name) return true;
    for (const auto& [n, v] : options.setEnv)
      if (n == name) return true;
    return false;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (!dropped(*e)) p.envStore.emplace_back(*e);
  for (const auto& [n, v] : options.setEnv) p.envStore.push_back(n + "=" + v);
  // Pointers are taken only after a store has its final size: growing the vector would move short
  // strings, whose characters live inside the string object. Returning p keeps the pointers valid,
  // as a moved vector hands over its element storage.
  for (auto& s : p.argvStore) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
  for (auto& s : p.envStore) p.envp.push_back(s.data());
  p.envp.push_back(nullptr);
  return p;
}

// Runs in the child only. An int is far below the pipe's atomic write size, so the parent gets it
// whole. _exit skips the exit handlers and the stdio buffers copied from the parent, which would
// otherwise run or be flushed twice.
[[noreturn]] void childFail(int errorPipe, int error) {
  [[maybe_unused]] auto n = ::write(errorPipe, &error, sizeof error);
  ::_exit(127);
}

// Forks and execs; stdio descriptors are dup'ed onto 0, 1, 2 in the child. Returns the PID, or
// throws when exec failed (the child has then been reaped).
pid_t launch(const ProcessOptions& options, const std::string& path, int in, int out, int err) {
  Prepared p = prepare(options, path);
  int errorPipe[2];
  // Close-on-exec is what signals success: a successful execve closes the child's write end, and
  // the parent reads end of file.
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) throw std::runtime_error(errnoText("pipe2", errno));
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, because the close calls may change errno.
    const int e = errno;
    ::close(errorPipe[0]);
    ::close(errorPipe[1]);
    throw std::runtime_error(errnoText("fork", e));
  }
  if (pid == 0) {
    ::close(errorPipe[0]);
    if (options.dieWithParent) {
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) childFail(errorPipe[1], errno);
      // The parent may have died between fork and prctl, in which case no death signal would ever
      // come. The changed parent PID reveals that, and the child quits by itself.
      if (::getppid() != parent) ::_exit(127);
    }
    // Blocked and ignored signals survive exec. Without this reset, a child of a test that blocks
    // or ignores SIGTERM could not be stopped by it.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(s, SIG_DFL);
    if (options.netnsFd >= 0 && ::setns(options.netnsFd, CLONE_NEWNET) != 0) childFail(errorPipe[1], errno);
    int passed = -1;
    if (options.passFd >= 0) {
      // Copied to 64 or above first, so that the dup2 calls onto 0, 1 and 2 cannot overwrite it
      // when passFd is itself one of those.
      passed = ::fcntl(options.passFd, F_DUPFD_CLOEXEC, 64);
      if (passed < 0) childFail(errorPipe[1], errno);
    }
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) childFail(errorPipe[1], errno);
    // The descriptor to leave open across exec, or -1. With keep 5, the ranges below mark 3 to 4
    // and 6 upwards; with 3, only 4 upwards; with -1, everything from 3. They mark close-on-exec
    // instead of closing, because the error pipe must still work if execve fails.
    int keep = -1;
    if (passed >= 0) {
      if (::dup2(passed, options.passAs) < 0) childFail(errorPipe[1], errno);
      keep = options.passAs;
    }
    // Nothing else of the test process leaks into the child.
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), CLOSE_RANGE_CLOEXEC);
    ::close_range(static_cast<unsigned>(std::max(keep + 1, 3)), ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
    childFail(errorPipe[1], errno);
  }
  ::close(errorPipe[1]);
  // The parent's own write end had to be closed before this read, or end of file would never come.
  // Zero bytes mean that exec succeeded; otherwise the child's errno arrives. launch thus returns
  // only once the program has replaced the forked copy.
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(errorPipe[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  ::close(errorPipe[0]);
  if (n > 0) {
    int st = 0;
    // The failed child is reaped before throwing, since the caller never learns its PID and could
    // not do it.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    throw std::runtime_error(errnoText("cannot start " + path, childErrno));
  }
  return pid;
}

// The parent-death signal follows the thread that forked, not the process. Long-running
// children are therefore forked by one thread that lives as long as the process, so a fixture
// made on a short-lived thread keeps its server until the test process itself ends.
class Keeper {
 public:
  static Keeper& instance() {
    static Keeper* keeper = new Keeper;  // never destroyed: its thread must outlive every fixture
    return *keeper;
  }

  // Queues the job and blocks until it has run, so a job may capture the caller's locals by
  // reference. An exception thrown by the job travels through the future and is rethrown in the
  // caller. Calling this from within a job would deadlock, as only one thread serves the queue.
  pid_t run(std::function<pid_t()> job) {
    std::packaged_task<pid_t()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  Keeper() { std::thread([this] { loop(); }).detach(); }

  [[noreturn]] void loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      auto task = std::move(jobs_.front());
      jobs_.pop_front();
      // Released before the job runs, so other threads can queue work during a slow launch. The
      // jobs themselves still run one at a time, in order.
      lock.unlock();
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<pid_t()>> jobs_;
};

// Two descriptors or paths for the same namespace show the same inode number, which is how spawn
// compares them. A failed lookup gives 0.
ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

ino_t inodeOf(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what is available; returns false at end of file or on error.
bool readSome(int fd, std::string& into) {
  // The descriptor must be non-blocking: the loop ends on an empty but open pipe only through
  // EAGAIN, and would otherwise hang there.
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Returns false only while the child is still running, which can happen only when block is false.
// On true, status is filled in and the PID must not be signalled again, as the kernel may reuse
// it.
bool tryReap(pid_t pid, int& status, bool block) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // already reaped elsewhere: nothing left to wait for
      status = 0;
      return true;
    }
    return false;
  }
}

// Only one of the two fields changes: exit 7 gives exitCode 7 and signal 0, while death by SIGTERM
// leaves exitCode at -1 and sets signal to 15.
void fillStatus(ProcessResult& result, int status) {
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

std::string ProcessResult::describe() const {
  std::string s;
  if (timedOut) s = "timed out";
  else if (signal != 0) s = "killed by signal " + std::to_string(signal);
  else s = "exit " + std::to_string(exitCode);
  // Keeps the end of long output, where the error usually stands: 2500 characters become "..." and
  // the last 2000.
  auto tail = [](const std::string& text) {
    return text.size() > 2000 ? "..." + text.substr(text.size() - 2000) : text;
  };
  if (!err.empty()) s += "; stderr: " + tail(err);
  if (!out.empty()) s += "; stdout: " + tail(out);
  return s;
}

std::optional<std::string> findExecutable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (isExecutableFile(path)) return path;
    return std::nullopt;
  }
  const char* envPath = std::getenv("PATH");
  std::string_view dirs = envPath != nullptr ? envPath : "/usr/local/bin:/usr/bin:/bin";
  // Tools such as ip live in sbin, which a non-login PATH may lack.
  std::string all = std::string(dirs) + ":/usr/local/sbin:/usr/sbin:/sbin";
  std::string_view rest = all;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // Empty entries, as in "/a::/b", are skipped; a shell would take them as the current
    // directory.
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

ProcessResult runProcess(const ProcessOptions& options, std::chrono::milliseconds timeout,
                         std::string_view input) {
  ProcessResult result;
  if (options.argv.empty()) throw std::invalid_argument("runProcess: empty argv");
  const auto path = findExecutable(options.argv.front());
  if (!path) {
    // The shell's code for a command not found, returned as a result so that callers handle it
    // like any other failing run.
    result.exitCode = 127;
    result.err = options.argv.front() + ": not found";
    return result;
  }
  // stdin is a socket so that a child closing it early gives EPIPE, never SIGPIPE, here.
  int inPair[2], outPipe[2], errPipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0)
    throw std::runtime_error(errnoText("socketpair", errno));
  Fd inParent(inPair[0]), inChild(inPair[1]);
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error(errnoText("pipe2", errno));
  Fd outParent(outPipe[0]), outChild(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error(errnoText("pipe2", errno));
  Fd errParent(errPipe[0]), errChild(errPipe[1]);

  ProcessOptions opts = options;
  opts.logPath.clear();
  const pid_t pid = launch(opts, *path, inChild.get(), outChild.get(), errChild.get());
  // The parent must drop its copies of the child's ends. While it held them, the output pipes
  // would never report end of file, and a closed stdin would go unnoticed.
  inChild.reset();
  outChild.reset();
  errChild.reset();
  // Non-blocking on all three lets one thread serve them in turn. A blocking write of large input
  // could deadlock with a child that is itself stuck writing output nobody reads.
  setNonBlocking(inParent.get());
  setNonBlocking(outParent.get());
  setNonBlocking(errParent.get());
  ::shutdown(inParent.get(), SHUT_RD);

  std::size_t written = 0;
  // Closing at once gives the child end of file, so a program such as cat ends instead of waiting
  // for input.
  if (input.empty()) inParent.reset();
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  bool exited = false;
  while (!exited) {
    if (tryReap(pid, status, false)) {
      exited = true;
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    pollfd fds[3];
    nfds_t count = 0;
    if (outParent) fds[count++] = {outParent.get(), POLLIN, 0};
    if (errParent) fds[count++] = {errParent.get(), POLLIN, 0};
    if (inParent) fds[count++] = {inParent.get(), POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    // Short slices: the exit is noticed by waitpid, not by the pipes closing.
    const int slice = static_cast<int>(std::clamp<long long>(left, 1, 5));
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      continue;
    }
    if (::poll(fds, count, slice) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-up and error bits also pass this test, although they were not requested. The read or
      // send below then sees the end and closes that descriptor.
      if (fds[i].revents == 0) continue;
      if (outParent && fds[i].fd == outParent.get() && !readSome(outParent.get(), result.out)) outParent.reset();
      else if (errParent && fds[i].fd == errParent.get() && !readSome(errParent.get(), result.err)) errParent.reset();
      else if (inParent && fds[i].fd == inParent.get()) {
        const ssize_t n = ::send(inParent.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A partial send keeps the descriptor for the next round, continuing at written. It is
        // closed once all input is sent, which gives the child end of file, or when the child has
        // closed its stdin.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) inParent.reset();
      }
    }
  }
  if (!exited) {
    result.timedOut = true;
    ::kill(pid, SIGTERM);
    // One second to end on SIGTERM, on top of the caller's timeout. timedOut stays set even if the
    // child then exits with 0, so ok() is false.
    const auto termDeadline = Clock::now() + std::chrono::seconds(1);
    while (!(exited = tryReap(pid, status, false)) && Clock::now() < termDeadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!exited) {
      ::kill(pid, SIGKILL);
      tryReap(pid, status, true);
    }
  }
  // Output written just before the exit may still sit in the pipes, since the loop stops as soon
  // as the child is reaped. These reads do not block, even if a grandchild keeps the write end
  // open.
  if (outParent) readSome(outParent.get(), result.out);
  if (errParent) readSome(errParent.get(), result.err);
  fillStatus(result, status);
  return result;
}

ChildProcess ChildProcess::spawn(const ProcessOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("ChildProcess::spawn: empty argv");
  const auto path = findExecutable(options.argv.front());
  if (!path) throw std::runtime_error(options.argv.front() + ": not found");
  Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd out(options.logPath.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                 : ::open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!in || !out) throw std::runtime_error(errnoText("cannot open " + options.logPath, errno));
  Fd errFile(options.errPath.empty()
                 ? -1
                 : ::open(options.errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!options.errPath.empty() && !errFile) throw std::runtime_error(errnoText("cannot open " + options.errPath, errno));
  // Without errPath, both streams share one open file, so their lines land in the log in the order
  // written.
  const int err = errFile ? errFile.get() : out.get();
  // Without a parent-death signal it does not matter which thread forks, so the keeper is not
  // needed.
  if (!options.dieWithParent) return ChildProcess(launch(options, *path, in.get(), out.get(), err));
  // Forked by the keeper, the child would start in the keeper's network namespace; it gets the
  // caller's, as a child forked here would (a thread may have entered a test namespace).
  Fd callerNet(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  // The lambda runs on the keeper thread, so the path /proc/thread-self now names the keeper's
  // namespace, while callerNet was opened on the caller's thread. A netnsFd given in the options
  // wins. The namespace is joined only when the two differ, because setns needs privileges that an
  // ordinary test run may lack.
  return ChildProcess(Keeper::instance().run([&] {
    ProcessOptions here = options;
    if (here.netnsFd < 0 && callerNet && inodeOf(callerNet.get()) != inodeOf("/proc/thread-self/ns/net"))
      here.netnsFd = callerNet.get();
    return launch(here, *path, in.get(), out.get(), err);
  }));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

// The child held so far is stopped first, which can block for the whole default grace period.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

// True means there is no child left to wait for, including when there never was one. Clearing pid_
// together with the reap is what keeps stop from signalling a reused PID.
bool ChildProcess::reap(bool block) {
  if (pid_ < 0) return true;
  int st = 0;
  if (!tryReap(pid_, st, block)) return false;
  status_ = st;
  pid_ = -1;
  return true;
}

bool ChildProcess::running() { return !reap(false); }

// Checks before looking at the clock, so a zero timeout still notices a child that has already
// exited. With no child and no earlier status it returns nothing at once.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reap(false)) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status_;
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
  // Also polls for a child that has already ended, whose own status is then returned without
  // sending a signal.
  if (pid_ < 0 || reap(false)) return status_;
  ::kill(pid_, SIGTERM);
  if (waitExit(grace)) return status_;
  ::kill(pid_, SIGKILL);
  // Blocks without a limit, which is acceptable because SIGKILL cannot be caught or ignored.
  reap(true);
  return status_;
}

}  // namespace qx::testing
