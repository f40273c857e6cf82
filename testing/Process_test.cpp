/*
 * Exercises both ways of running children against real programs such as sh, cat and sleep. The
 * runProcess tests cover results, timeouts, the environment and descriptor passing; the
 * ChildProcess tests cover stopping, logging, start failures and the thread that forks. Several
 * scripts print their own PID or a ready line, so that a test can look up the exact process or
 * wait until it is set up.
 */
#include "testing/Process.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/Wait.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

// A zombie still has its /proc entry, so false means that the process has been reaped as well as
// ended.
bool procExists(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

struct RunCase {
  const char* what;
  std::vector<std::string> argv;
  std::string input;
  int exitCode;
  std::string out;
  std::string err;
};

TEST(RunProcess, ExitStatusAndOutput) {
  const std::string big(1 << 20, 'x');  // larger than a pipe: input and output must interleave
  const RunCase cases[] = {
      {"success", {"true"}, "", 0, "", ""},
      {"failure", {"false"}, "", 1, "", ""},
      {"exit code", {"sh", "-c", "exit 7"}, "", 7, "", ""},
      {"stdout and stderr apart", {"sh", "-c", "echo out; echo err >&2"}, "", 0, "out\n", "err\n"},
      {"stdin fed", {"cat"}, "hello", 0, "hello", ""},
      {"stdin larger than a pipe", {"cat"}, big, 0, big, ""},
      {"stdin closed early", {"sh", "-c", "exec 0<&-; echo done"}, big, 0, "done\n", ""},
      {"no stdin", {"cat"}, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.argv = c.argv;
    const ProcessResult r = runProcess(options, 10s, c.input);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RunProcess, MissingExecutableIs127) {
  ProcessOptions options;
  options.argv = {"qx-no-such-tool"};
  const ProcessResult r = runProcess(options, 1s);
  EXPECT_EQ(r.exitCode, 127);
  EXPECT_NE(r.err.find("not found"), std::string::npos);
  EXPECT_FALSE(findExecutable("qx-no-such-tool"));
  // The name contains a slash, so findExecutable checks this very file instead of searching PATH.
  const std::string plain = ::testing::TempDir() + "qx-process-test-plain-" + std::to_string(::getpid());
  const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_FALSE(findExecutable(plain));  // exists, not executable
  ::unlink(plain.c_str());
  EXPECT_TRUE(findExecutable("sh"));
}

TEST(RunProcess, TimeoutEndsTheProcess) {
  ProcessOptions options;
  // exec keeps the PID, so the number the shell prints is that of the sleep the runner must end.
  options.argv = {"sh", "-c", "echo $$; exec sleep 30"};
  const ProcessResult r = runProcess(options, 200ms);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.signal, SIGTERM);
  const pid_t pid = std::atoi(r.out.c_str());
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(procExists(pid));  // reaped, not a zombie
}

TEST(RunProcess, TimeoutEscalatesWhenTermIsIgnored) {
  ProcessOptions options;
  // An ignored signal stays ignored across exec, so sleep survives SIGTERM too. The run takes
  // about 1.5 seconds: 500 ms of timeout and the runner's one-second wait before SIGKILL.
  options.argv = {"sh", "-c", "trap '' TERM; exec sleep 30"};
  const ProcessResult r = runProcess(options, 500ms);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(RunProcess, BackgroundGrandchildDoesNotStallTheCaller) {
  ProcessOptions options;
  // The grandchild keeps stdout open long after its parent has exited.
  options.argv = {"sh", "-c", "sleep 30 & echo $!"};
  // The 10 s limit is shorter than the 30 s sleep, so a runner that waited for the pipe to close
  // would time out here.
  const ProcessResult r = runProcess(options, 10s);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  // The shell printed the PID of its background job. The runner does not track that process, so
  // the test ends it itself.
  const pid_t grandchild = std::atoi(r.out.c_str());
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
}

TEST(RunProcess, EnvironmentIsTheChildsOnly) {
  ::setenv("QX_PROCESS_TEST_DROP", "1", 1);
  ProcessOptions options;
  options.argv = {"env"};
  options.setEnv = {{"QX_PROCESS_TEST_SET", "a b"}, {"PATH", "/usr/bin:/bin"}};
  options.unsetEnv = {"QX_PROCESS_TEST_DROP"};
  const ProcessResult r = runProcess(options, 5s);
  ::unsetenv("QX_PROCESS_TEST_DROP");
  ASSERT_TRUE(r.ok()) << r.describe();
  // The newlines on both sides demand a whole line, with the space in the value intact. The
  // leading one can match because set variables follow the inherited ones.
  EXPECT_NE(r.out.find("\nQX_PROCESS_TEST_SET=a b\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PATH=/usr/bin:/bin\n"), std::string::npos);
  EXPECT_EQ(r.out.find("PATH=", r.out.find("PATH=/usr/bin:/bin\n") + 1), std::string::npos) << "PATH twice";
  EXPECT_EQ(r.out.find("QX_PROCESS_TEST_DROP"), std::string::npos);
  EXPECT_EQ(std::getenv("QX_PROCESS_TEST_SET"), nullptr);
}

TEST(RunProcess, DescriptorsPassedOnlyWhenAsked) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // no close-on-exec: the runner must close it anyway
  int passed[2];
  ASSERT_EQ(::pipe2(passed, O_CLOEXEC), 0);
  // The number must differ from the pipes made above: if passAs equalled leaked[1], the script
  // would find that descriptor open and report a leak. Four descriptors can push it up four times
  // at most, for example from 3 to 7 when 3 to 6 are taken.
  int passAs = 3;  // the shell redirects single-digit descriptors only
  while (passAs == leaked[0] || passAs == leaked[1] || passAs == passed[0] || passAs == passed[1]) ++passAs;
  ASSERT_LE(passAs, 9);
  ProcessOptions options;
  options.argv = {"sh", "-c",
                  "[ -e /proc/$$/fd/" + std::to_string(leaked[1]) + " ] && echo leaked; echo passed >&" +
                      std::to_string(passAs)};
  options.passFd = passed[1];
  options.passAs = passAs;
  const ProcessResult r = runProcess(options, 5s);
  EXPECT_TRUE(r.ok()) << r.describe();
  // Stdout stays empty only if the leaked descriptor is gone, since the script's other echo goes
  // to the passed one.
  EXPECT_EQ(r.out, "") << "descriptor " << leaked[1];
  ::close(passed[1]);
  char buf[16] = {};
  // Six letters and the newline make 7 bytes; buf keeps a zero at its end for the string
  // comparison.
  EXPECT_EQ(::read(passed[0], buf, sizeof buf - 1), 7);
  EXPECT_STREQ(buf, "passed\n");
  for (int fd : {leaked[0], leaked[1], passed[0]}) ::close(fd);
}

TEST(ChildProcess, StopSendsTermThenKill) {
  struct Case {
    const char* what;
    std::string script;
    int signal;
  };
  const Case cases[] = {
      {"ends on SIGTERM", "echo ready; exec sleep 30", SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 30", SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The script says when its trap is set, so the signal cannot arrive before it.
    const std::string log = ::testing::TempDir() + "qx-process-test-stop-" + std::to_string(::getpid());
    ::unlink(log.c_str());
    ProcessOptions options;
    options.argv = {"sh", "-c", c.script};
    options.logPath = log;
    ChildProcess child = ChildProcess::spawn(options);
    // Kept in a local, because child.pid() is -1 after stop and the /proc check still needs the
    // number.
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    // Each poll opens the log afresh, and the first byte shows that the script has got past its
    // trap.
    EXPECT_TRUE(waitFor([&] { return std::ifstream(log).peek() != EOF; }, 5s));
    ::unlink(log.c_str());
    EXPECT_TRUE(child.running());
    // The short grace limits the wait in the case that ignores SIGTERM, where all of it passes
    // before SIGKILL.
    const auto status = child.stop(300ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), c.signal);
    EXPECT_EQ(child.pid(), -1);
    EXPECT_FALSE(procExists(pid));
    // The second call finds no child and returns the stored status.
    EXPECT_EQ(child.stop(), status) << "stop is idempotent";
  }
}

TEST(ChildProcess, OutputGoesToTheLogAndExitIsSeen) {
  const std::string log = ::testing::TempDir() + "qx-process-test-" + std::to_string(::getpid()) + ".log";
  ProcessOptions options;
  options.argv = {"sh", "-c", "echo to-out; echo to-err >&2; exit 3"};
  options.logPath = log;
  ChildProcess child = ChildProcess::spawn(options);
  const auto status = child.waitExit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_FALSE(child.running());
  char buf[64] = {};
  const int fd = ::open(log.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_GT(::read(fd, buf, sizeof buf - 1), 0);
  ::close(fd);
  ::unlink(log.c_str());
  // The exact order holds because both streams go to the same file when errPath is empty.
  EXPECT_STREQ(buf, "to-out\nto-err\n");
}

TEST(ChildProcess, StartFailuresThrow) {
  // Executable but not a program: exec itself fails in the child.
  const std::string bogus = ::testing::TempDir() + "qx-process-test-bogus-" + std::to_string(::getpid());
  const int fd = ::open(bogus.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  // The literal is split because E is a hex digit and would otherwise become part of the \x7f
  // escape. These four bytes start like a program but lack the rest of the header.
  ASSERT_EQ(::write(fd, "\x7f" "ELF", 4), 4);
  ::close(fd);
  // The first two fail in the lookup: one is not in PATH, the other is a directory. The third
  // passes it and fails at exec, so its error must travel through the pipe and the keeper thread
  // to reach the caller.
  for (const std::string& program : {std::string("qx-no-such-tool"), std::string("/"), bogus}) {
    SCOPED_TRACE(program);
    ProcessOptions options;
    options.argv = {program};
    EXPECT_THROW(ChildProcess::spawn(options), std::runtime_error);
  }
  ::unlink(bogus.c_str());
}

TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  ChildProcess child;
  // The join guarantees that the starting thread has ended before the checks below.
  std::thread([&] {
    ProcessOptions options;
    options.argv = {"sleep", "30"};
    child = ChildProcess::spawn(options);
  }).join();
  ASSERT_GT(child.pid(), 0);
  // Had the short-lived thread forked it, its parent-death signal would have ended it by now.
  EXPECT_FALSE(child.waitExit(300ms));
  const auto status = child.stop();
  ASSERT_TRUE(status);
  // SIGTERM here shows that the child was still alive when stop was called and was ended by it.
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
}

}  // namespace
}  // namespace qx::testing
