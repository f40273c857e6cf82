/*
 * Launches the host binary with its output going to log files, and answers questions about a run
 * by rereading those files. The constructor settles the data folder and port once; launch() uses
 * them for each run, so restart() keeps both while run_ gives the new run its own log names. The
 * waiting functions poll every 10 ms against a steady-clock deadline. The helpers lineAfter,
 * withoutSecrets and occurrences work on plain strings and need no process.
 */
#include "testing/QxHostProcess.hpp"

#include <signal.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/NetNamespace.hpp"
#include "testing/UdpEndpoint.hpp"

namespace qx::testing {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::string> lineAfter(const std::string& text, const std::string& prefix) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    // With no newline yet, the writer may be in the middle of this line, so it is left unread
    // rather than returned cut short.
    if (end == std::string::npos) return std::nullopt;
    // For "a\nPort 50\n" and the prefix "Port ", at is 2 and end is 9, so the result is the 2
    // characters from index 7: "50".
    if (text.compare(at, prefix.size(), prefix) == 0) return text.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> waitForLineAfter(const std::filesystem::path& path, const std::string& prefix,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto line = lineAfter(readText(path), prefix)) return line;
    // The deadline is checked after the read, so even a zero timeout looks at the file once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string withoutSecrets(const std::string& text, std::initializer_list<std::string> secrets) {
  std::istringstream lines(text);
  std::string out;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Pairing code:", 0) == 0 || line.rfind("Pairing link:", 0) == 0) {
      out += "(pairing line hidden)\n";
      continue;
    }
    for (const auto& secret : secrets) {
      // An empty secret would be found at every position, and the loop below would insert text
      // without end.
      if (secret.empty()) continue;
      for (auto at = line.find(secret); at != std::string::npos; at = line.find(secret, at)) {
        line.replace(at, secret.size(), "(hidden)");
      }
    }
    // The last line gains a newline even if the input had none.
    out += line + '\n';
  }
  return out;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  if (part.empty()) return 0;
  std::size_t n = 0;
  // The search resumes after the whole match, so "aa" occurs 2 times in "aaaa", not 3. An empty
  // part would never advance, hence the early return.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

namespace {

// Unlike lineAfter, this also matches inside a line that is not finished yet.
bool waitForText(const std::filesystem::path& path, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (readText(path).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

QxHostProcess::QxHostProcess(Options options) : options_(std::move(options)) {
  if (options_.binary.empty()) throw std::runtime_error("QxHostProcess: no qx-host binary given");
  if (options_.data.empty()) options_.data = folder_.path() / "data";
  port_ = options_.port;
  // Ports in a network namespace are separate from those outside, so a free one has to be looked
  // for inside it. The choice is kept in port_, which restart() leaves alone.
  if (port_ == 0) port_ = options_.ns != nullptr ? options_.ns->runIn([] { return freeUdpPort(); }) : freeUdpPort();
  launch();
}

QxHostProcess::~QxHostProcess() { process_.stop(); }

void QxHostProcess::launch() {
  ++run_;
  // Run 1 writes stdout.log and run 2 stdout-2.log, so out() and err() show the current run alone.
  const std::string suffix = run_ == 1 ? "" : "-" + std::to_string(run_);
  outPath_ = folder_.path() / ("stdout" + suffix + ".log");
  errPath_ = folder_.path() / ("stderr" + suffix + ".log");
  ProcessOptions p;
  p.argv = {options_.binary};
  p.argv.insert(p.argv.end(), options_.arguments.begin(), options_.arguments.end());
  p.argv.insert(p.argv.end(), {"--data", options_.data.string(), "--port", std::to_string(port_)});
  p.setEnv = options_.env;
  p.logPath = outPath_.string();
  p.errPath = errPath_.string();
  if (options_.ns != nullptr) p.netnsFd = options_.ns->fd();
  process_ = ChildProcess::spawn(p);
}

std::string QxHostProcess::out() const { return readText(outPath_); }

std::string QxHostProcess::err() const { return readText(errPath_); }

std::string QxHostProcess::printable() const {
  return "qx-host standard error:\n" + withoutSecrets(err()) + "qx-host standard output:\n" + withoutSecrets(out());
}

std::optional<std::string> QxHostProcess::waitForLink(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto link = lineAfter(err(), "Pairing link: ")) return link;
    // The second read catches a link written after the read above but before the host exited or
    // time ran out.
    if (std::chrono::steady_clock::now() >= deadline || !process_.running()) return lineAfter(err(), "Pairing link: ");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool QxHostProcess::waitForErr(const std::string& text, std::chrono::milliseconds timeout) const {
  return waitForText(errPath_, text, timeout);
}

bool QxHostProcess::waitForOut(const std::string& text, std::chrono::milliseconds timeout) const {
  return waitForText(outPath_, text, timeout);
}

std::size_t QxHostProcess::countErr(const std::string& text) const { return occurrences(err(), text); }

std::size_t QxHostProcess::countOut(const std::string& text) const { return occurrences(out(), text); }

bool QxHostProcess::signal(int number) {
  // Still our unreaped child after running(), so the PID cannot name a stranger.
  if (!process_.running()) return false;
  return ::kill(process_.pid(), number) == 0;
}

void QxHostProcess::restart() {
  // The old process must be gone first: launch() replaces process_ and hands the same port and
  // data folder to the new one.
  process_.stop();
  launch();
}

}  // namespace qx::testing
