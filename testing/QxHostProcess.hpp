#pragma once
// qx-host as a child process for end-to-end tests, and the readers of its output. Standard
// output and standard error go to files in a folder of the fixture's own; the pairing code and
// link are secrets: anything a test prints of the output goes through withoutSecrets (or
// printable()) first.
//
//   QxHostProcess::Options options;
//   options.binary = QX_HOST_BINARY;                    // --no-advertise --pair --approve yes
//   QxHostProcess host(options);
//   auto link = host.waitForLink();                     // never print it
//   ... host.signal(SIGKILL); host.waitExit(5s); host.restart();   // same port and folder
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/Process.hpp"
#include "testing/ScratchDir.hpp"

namespace qx::testing {

class NetNamespace;

// The whole file as text; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// The rest of the first complete line that starts with prefix.
std::optional<std::string> lineAfter(const std::string& text, const std::string& prefix);
// The same in a file that a process is writing, waited for with a bound.
std::optional<std::string> waitForLineAfter(const std::filesystem::path& path, const std::string& prefix,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20));

// How many times part occurs in text, without overlaps.
std::size_t occurrences(const std::string& text, const std::string& part);

// The text without its pairing lines and with every given secret blanked out.
std::string withoutSecrets(const std::string& text, std::initializer_list<std::string> secrets = {});

class QxHostProcess {
 public:
  static constexpr std::chrono::milliseconds kStartWait{20000};

  struct Options {
    std::string binary;  // the qx-host executable
    // Given before --data and --port.
    std::vector<std::string> arguments = {"--no-advertise", "--pair", "--approve", "yes"};
    std::filesystem::path data;  // empty: "data" in the fixture's folder
    std::uint16_t port = 0;      // 0: a free UDP port, picked once and kept over restarts
    const NetNamespace* ns = nullptr;  // run inside this namespace
    std::vector<std::pair<std::string, std::string>> env;
  };

  // Starts the host; throws std::runtime_error when it cannot be started.
  explicit QxHostProcess(Options options);
  ~QxHostProcess();  // stops it
  QxHostProcess(const QxHostProcess&) = delete;
  QxHostProcess& operator=(const QxHostProcess&) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dataFolder() const { return options_.data; }
  pid_t pid() const { return process_.pid(); }
  bool running() { return process_.running(); }

  // This run's output so far.
  std::string out() const;
  std::string err() const;
  // Both, with the pairing lines hidden, for assertion messages.
  std::string printable() const;

  // The pairing link of this run (the host was started with --pair), waited for with a bound.
  std::optional<std::string> waitForLink(std::chrono::milliseconds timeout = kStartWait);
  // Until a line of standard error (or standard output) contains text; bounded.
  bool waitForErr(const std::string& text, std::chrono::milliseconds timeout = kStartWait) const;
  bool waitForOut(const std::string& text, std::chrono::milliseconds timeout = kStartWait) const;
  // How many times text occurs in this run's standard error / output.
  std::size_t countErr(const std::string& text) const;
  std::size_t countOut(const std::string& text) const;

  // Sends a signal to the exact child; false when it is not running.
  bool signal(int number);
  std::optional<int> waitExit(std::chrono::milliseconds timeout) { return process_.waitExit(timeout); }
  std::optional<int> stop() { return process_.stop(); }
  // Stops a running host, then starts it again with the same options, port and data folder.
  // Output of the new run goes to new files.
  void restart();

 private:
  void launch();

  Options options_;
  ScratchDir folder_{"qx-host-process"};
  std::uint16_t port_ = 0;
  int run_ = 0;
  std::filesystem::path outPath_, errPath_;
  ChildProcess process_;
};

}  // namespace qx::testing
