/*
 * Runs a private avahi-daemon for tests, inside a given network namespace and on a given D-Bus
 * daemon, and lists the services seen there. The constructor writes a configuration into a new
 * folder, starts the daemon and returns only once its log reports that startup is complete.
 * browse() runs avahi-browse against the same bus and namespace, and parseBrowse() turns its text
 * into Found records. The folder holds the configuration and the log, so it lives until the
 * destructor.
 */
#include "testing/AvahiDaemon.hpp"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/DbusDaemon.hpp"
#include "testing/NetNamespace.hpp"

namespace qx::testing {
namespace {

// Together with the process id this keeps default host names apart: process 4321 makes qx-4321-0,
// then qx-4321-1.
std::atomic<int> daemonCount{0};

std::string readAll(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so log() may be polled before the log
  // exists.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// avahi-browse escapes names: "\DDD" (decimal byte) and "\c" for punctuation.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 2])) && std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
      // Lands on the last digit, and the loop's own step moves past it: in "a\032b" the text "032"
      // is read as decimal 32, a space, and the scan goes on at "b".
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at semicolons that are not escaped and leaves the escapes in place for later decoding:
// "a\;b;c" gives "a\;b" and "c". The last field is pushed even when empty, so a trailing semicolon
// adds an empty field.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      field += line[i];
      field += line[++i];
    } else if (line[i] == ';') {
      fields.push_back(field);
      field.clear();
    } else {
      field += line[i];
    }
  }
  fields.push_back(field);
  return fields;
}

// Collects the quoted strings of a TXT field and skips what lies between them: "a=1" "b=2" gives
// two entries. A backslash is dropped and the character after it taken literally, so an escaped
// quote does not end an entry.
std::vector<std::string> splitTxt(const std::string& text) {
  std::vector<std::string> entries;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      ++i;
      continue;
    }
    std::string entry;
    ++i;
    while (i < text.size() && text[i] != '"') {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      entry += text[i++];
    }
    ++i;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

bool AvahiDaemon::available() {
  return findExecutable("avahi-daemon").has_value() && findExecutable("avahi-browse").has_value() &&
         findExecutable("unshare").has_value();
}

std::string AvahiDaemon::unavailableReason() {
  return "avahi-daemon, avahi-browse (packages avahi-daemon, avahi-utils) or unshare are missing";
}

AvahiDaemon::AvahiDaemon(const NetNamespace& ns, const DbusDaemon& bus, Options options)
    : ns_(ns), busAddress_(bus.address()) {
  // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
  char pattern[] = "/tmp/qx-avahi-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("AvahiDaemon: cannot make a folder");
  folder_ = pattern;
  hostName_ = options.hostName.empty()
                  ? "qx-" + std::to_string(::getpid()) + "-" + std::to_string(daemonCount.fetch_add(1))
                  : options.hostName;
  {
    // The enclosing block closes the stream, so the configuration is on file before the daemon
    // starts.
    std::ofstream conf(folder_ + "/avahi-daemon.conf");
    conf << "[server]\nhost-name=" << hostName_ << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces="
         << options.interface
         << "\nenable-dbus=yes\nratelimit-interval-usec=0\n"
            "[wide-area]\nenable-wide-area=no\n"
            "[publish]\npublish-hinfo=no\npublish-workstation=no\n"
            "[reflector]\nenable-reflector=no\n";
  }
  // The tmpfs over /run exists only in the daemon's own, private mount namespace. Where / is no
  // mount point (a chroot) it cannot be made private, and the chroot's own namespace holds it.
  const std::string script = "{ mount --make-rprivate / 2>/dev/null || ! mountpoint -q /; } && "
                             "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon "
                             "--no-chroot --no-drop-root --no-rlimits -f '" +
                             folder_ + "/avahi-daemon.conf'";
  ProcessOptions spawn;
  // unshare leaves mount propagation as it is because the script sets it itself. unshare and then
  // the shell's exec replace themselves, so the process started here ends up being avahi-daemon.
  spawn.argv = {"unshare", "-m", "--propagation", "unchanged", "sh", "-c", script};
  spawn.setEnv = {{"DBUS_SYSTEM_BUS_ADDRESS", busAddress_}};
  spawn.logPath = folder_ + "/log";
  // A constructor that throws gets no destructor call, so the folder is removed by hand here and
  // in the wait below.
  try {
    process_ = ns.spawn(spawn);
  } catch (...) {
    std::filesystem::remove_all(folder_);
    throw;
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (log().find("Server startup complete") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline || !process_.running()) {
      // Read before the folder, and the log in it, is removed.
      const std::string text = log();
      process_.stop();
      std::filesystem::remove_all(folder_);
      throw std::runtime_error("AvahiDaemon: the daemon did not come up: " + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

AvahiDaemon::~AvahiDaemon() {
  // The daemon is stopped before its folder goes, and the error_code overload keeps a failed
  // removal from throwing out of the destructor.
  process_.stop();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void AvahiDaemon::stop() { process_.stop(); }

std::string AvahiDaemon::log() const { return readAll(folder_ + "/log"); }

std::vector<AvahiDaemon::Found> AvahiDaemon::browse(const std::string& type) const {
  ProcessOptions options;
  // -r resolves each service, -p prints semicolon-separated fields, and -t ends the run once the
  // known entries are listed.
  options.argv = {"avahi-browse", "-rpt", type};
  options.setEnv = {{"DBUS_SYSTEM_BUS_ADDRESS", busAddress_}};
  options.netnsFd = ns_.fd();
  const auto result = runProcess(options, std::chrono::milliseconds(5000));
  return parseBrowse(result.out);
}

std::vector<AvahiDaemon::Found> AvahiDaemon::parseBrowse(const std::string& output) {
  std::vector<Found> found;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Only "=" lines carry a resolved service; "+" lines merely announce one and have no host,
    // address or port.
    if (line.empty() || line[0] != '=') continue;
    const auto fields = splitFields(line);
    // The record is =;interface;protocol;name;type;domain;host;address;port;txt, ten fields, so
    // index 9 below needs this check.
    if (fields.size() < 10) continue;
    Found f;
    f.interface = fields[1];
    f.name = unescape(fields[3]);
    f.type = fields[4];
    f.host = fields[6];
    f.address = fields[7];
    f.port = static_cast<std::uint16_t>(std::stoi(fields[8]));
    f.txt = splitTxt(fields[9]);
    found.push_back(std::move(f));
  }
  return found;
}

}  // namespace qx::testing
