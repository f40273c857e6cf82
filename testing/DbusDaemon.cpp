#include "testing/DbusDaemon.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "testing/NetNamespace.hpp"

namespace qx::testing {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

bool DbusDaemon::available() { return findExecutable("dbus-daemon").has_value(); }

std::string DbusDaemon::unavailableReason() { return "dbus-daemon is not installed (package dbus-daemon)"; }

DbusDaemon::DbusDaemon(Options options) {
  char pattern[] = "/tmp/qx-dbus-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("DbusDaemon: cannot make a folder");
  folder_ = pattern;
  const std::string socket = folder_ + "/bus";
  address_ = "unix:path=" + socket;
  {
    std::ofstream config(folder_ + "/bus.conf");
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>" << (options.type == Type::session ? "session" : "system") << "</type>\n"
              "  <listen>unix:path="
           << socket
           << "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow user=\"*\"/>\n"
              "    <allow own=\"*\"/>\n"
              "    <allow send_type=\"method_call\"/>\n"
              "    <allow send_destination=\"*\"/>\n"
              "    <allow receive_sender=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n";
  }
  ProcessOptions spawn;
  spawn.argv = {"dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"};
  spawn.logPath = folder_ + "/log";
  spawn.netnsFd = options.ns ? options.ns->fd() : -1;
  try {
    process_ = ChildProcess::spawn(spawn);
  } catch (...) {
    std::filesystem::remove_all(folder_);
    throw;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  struct stat st {};
  while (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    if (std::chrono::steady_clock::now() > deadline || !process_.running()) {
      const std::string log = readAll(folder_ + "/log");
      process_.stop();
      std::filesystem::remove_all(folder_);
      throw std::runtime_error("DbusDaemon: the bus did not come up: " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DbusDaemon::stop() { process_.stop(); }

DbusDaemon::~DbusDaemon() {
  process_.stop();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

}  // namespace qx::testing
