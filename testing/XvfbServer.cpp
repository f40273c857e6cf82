#include "testing/XvfbServer.hpp"

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// xkb.h names a struct member "explicit", which C++ cannot parse; only its id is needed.
extern "C" xcb_extension_t xcb_xkb_id;

namespace qx::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads Xvfb's display number from the -displayfd pipe: digits then a newline.
std::optional<int> readDisplayNumber(int fd, Clock::time_point deadline, std::string& why) {
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      why = "no display number within " + std::to_string(XvfbServer::kDisplayWait.count()) + " ms";
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      why = std::string("poll: ") + std::strerror(errno);
      return std::nullopt;
    }
    if (r == 0) continue;
    char buf[32];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "Xvfb closed the display pipe without a number (it exited)";
      return std::nullopt;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\n' || number < 0 || number > 65535) {
    why = "Xvfb wrote no display number: \"" + text + "\"";
    return std::nullopt;
  }
  return static_cast<int>(number);
}

// Connects within the bound and lists the required extensions the server lacks.
bool checkConnection(const std::string& display, const std::vector<std::string>& disabled, Clock::time_point deadline,
                     std::string& why) {
  for (;;) {
    xcb_connection_t* c = nullptr;
    {
      // xcb_connect reads the authority file through libXau, whose file-name buffer is shared
      // by all threads: servers started in parallel must not connect at the same time.
      static std::mutex connecting;
      std::lock_guard lock(connecting);
      c = xcb_connect(display.c_str(), nullptr);
    }
    if (xcb_connection_has_error(c) == 0) {
      struct Wanted {
        xcb_extension_t* id;
        const char* name;
      };
      const Wanted wanted[] = {{&xcb_test_id, "XTEST"}, {&xcb_randr_id, "RANDR"}, {&xcb_xkb_id, "XKEYBOARD"}};
      for (const auto& w : wanted) xcb_prefetch_extension_data(c, w.id);
      std::string missing;
      for (const auto& w : wanted) {
        if (std::ranges::find(disabled, std::string(w.name)) != disabled.end()) continue;
        const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, w.id);
        if (reply == nullptr || reply->present == 0) missing += std::string(missing.empty() ? "" : ", ") + w.name;
      }
      xcb_disconnect(c);
      if (missing.empty()) return true;
      why = "the server lacks " + missing;
      return false;
    }
    xcb_disconnect(c);
    if (Clock::now() >= deadline) {
      why = "no client connection to " + display + " within " + std::to_string(XvfbServer::kConnectWait.count()) +
            " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool XvfbServer::available() { return findExecutable("Xvfb").has_value(); }

std::string XvfbServer::unavailableReason() {
  return available() ? std::string() : "Xvfb is not installed (package xvfb)";
}

XvfbServer::XvfbServer(Options options) : options_(options) {
  if (!available()) throw std::runtime_error(unavailableReason());
  if (options_.width <= 0 || options_.height <= 0) throw std::invalid_argument("XvfbServer: bad screen size");

  std::string base = ::testing::TempDir();
  if (base.empty() || base.back() != '/') base += '/';
  std::string pattern = base + "qx-xvfb-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("XvfbServer: cannot make a folder in " + base + ": " + std::strerror(errno));
  dir_ = pattern;
  logPath_ = dir_ + "/xvfb.log";

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) failStart(std::string("pipe2: ") + std::strerror(errno));
  ProcessOptions spawn;
  spawn.argv = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24"};
  if (options_.display) spawn.argv.insert(spawn.argv.begin() + 1, ":" + std::to_string(*options_.display));
  for (const auto& extension : options_.disabledExtensions) {
    spawn.argv.push_back("-extension");
    spawn.argv.push_back(extension);
  }
  spawn.passFd = pipeFds[1];
  spawn.passAs = 3;
  spawn.logPath = logPath_;
  try {
    process_ = ChildProcess::spawn(spawn);
  } catch (const std::exception& e) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    failStart(e.what());
  }
  ::close(pipeFds[1]);

  std::string why;
  const auto number = readDisplayNumber(pipeFds[0], Clock::now() + kDisplayWait, why);
  ::close(pipeFds[0]);
  if (!number) failStart(why);
  number_ = *number;
  name_ = ":" + std::to_string(number_);
  if (!checkConnection(name_, options_.disabledExtensions, Clock::now() + kConnectWait, why)) failStart(why);
}

XvfbServer::~XvfbServer() {
  stop();
  if (!dir_.empty()) {
    ::unlink(logPath_.c_str());
    ::rmdir(dir_.c_str());
  }
}

std::string XvfbServer::log() const {
  std::ifstream in(logPath_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void XvfbServer::stop(std::chrono::milliseconds grace) { process_.stop(grace); }

void XvfbServer::failStart(const std::string& why) {
  process_.stop();
  std::string message = "Xvfb did not start: " + why;
  if (!logPath_.empty()) message += "\n--- " + logPath_ + " ---\n" + log();
  std::cerr << message << std::endl;
  // The destructor does not run for a throwing constructor: the log goes with the folder.
  if (!dir_.empty()) {
    ::unlink(logPath_.c_str());
    ::rmdir(dir_.c_str());
  }
  throw std::runtime_error(message);
}

ProcessResult XvfbServer::runTool(const std::vector<std::string>& argv, const std::string& display,
                                  std::chrono::milliseconds timeout, std::string_view input) {
  ProcessOptions options;
  options.argv = argv;
  options.setEnv = {{"DISPLAY", display}};
  return runProcess(options, timeout, input);
}

}  // namespace qx::testing
