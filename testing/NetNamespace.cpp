/*
 * Makes network namespaces for tests by running the ip tool, and removes them again, including
 * those left behind by test processes that have died. Names have the form qx-PID-N with an
 * optional tag, and the PID is what lets a later sweep tell whether the owner still lives. The
 * first construction or availability query probes once whether namespaces can be made and sweeps
 * leftovers, before this process owns any. Each object keeps an open descriptor of its namespace,
 * through which Scope moves a thread into it and run() and spawn() start programs there.
 */
#include "testing/NetNamespace.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qx::testing {
namespace {

// Shared by namespace and link names, and atomic so that threads drawing at the same time get
// different numbers.
std::atomic<unsigned> counter{0};

// "-n NAME" runs ip inside that namespace by setns in the child rather than by ip's own "-n",
// which first remounts / as a slave and fails where / is no mount point (a chroot).
ProcessResult ipCommand(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.argv = {"ip"};
  auto from = args.begin();
  int nsFd = -1;
  // {"-n", "qx-4711-0", "link", "show"} opens /run/netns/qx-4711-0 and runs "ip link show" in it.
  // Without the prefix, ip runs where the test process is.
  if (args.size() >= 2 && args[0] == "-n") {
    const std::string path = "/run/netns/" + args[1];
    nsFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) {
      // A missing namespace is reported like a failed ip command, so callers have one kind of
      // failure to handle.
      ProcessResult missing;
      missing.exitCode = 1;
      missing.err = "cannot open " + path + ": " + std::strerror(errno);
      return missing;
    }
    options.netnsFd = nsFd;
    from += 2;
  }
  // Keeps the descriptor open until the child has run, and closes it on an exception too.
  struct Closer {
    int fd;
    ~Closer() { if (fd >= 0) ::close(fd); }
  } closer{nsFd};
  options.argv.insert(options.argv.end(), from, args.end());
  return runProcess(options, NetNamespace::kCommandTimeout);
}

std::string joined(const std::vector<std::string>& args) {
  std::string s = "ip";
  for (const auto& a : args) s += " " + a;
  return s;
}

std::string ipOrThrow(const std::vector<std::string>& args) {
  const ProcessResult r = ipCommand(args);
  if (!r.ok()) throw std::runtime_error(joined(args) + ": " + r.describe());
  return r.out;
}

// An empty tag is valid. The allowed characters exclude "/" and spaces, because the name becomes a
// file under /run/netns and sweep() cuts its lines at the first space.
bool validTag(std::string_view tag) {
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return tag.size() <= 32;
}

// 0 stands for a failed fstat.
ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Link names of "ip -o link show" lines: "2: eth0@if3: <...> ...".
std::vector<std::string> linkNames(const std::string& output) {
  std::vector<std::string> names;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // In "2: eth0@if3: <...>" the first ": " is at 1, so the name runs from 3 to the colon at 11.
    // "eth0@if3" is then cut to "eth0", the name that "link del" accepts.
    const auto first = line.find(": ");
    if (first == std::string::npos) continue;
    const auto start = first + 2;
    const auto end = line.find(':', start);
    if (end == std::string::npos) continue;
    std::string name = line.substr(start, end - start);
    if (const auto at = name.find('@'); at != std::string::npos) name.resize(at);
    names.push_back(name);
  }
  return names;
}

// Deletes the links inside a namespace (the far ends of veth pairs go with them at once, where
// deleting only the namespace leaves that to the kernel, later), then the namespace. Returns
// what went wrong.
std::string destroy(const std::string& name) {
  // Carries on after a failure and collects the messages, so one stubborn link does not keep the
  // namespace from being deleted.
  std::string problems;
  const ProcessResult list = ipCommand({"-n", name, "-o", "link", "show"});
  if (list.ok()) {
    for (const auto& link : linkNames(list.out)) {
      // The loopback device cannot be deleted; it goes with its namespace.
      if (link == "lo") continue;
      const ProcessResult del = ipCommand({"-n", name, "link", "del", link});
      // A veth end can vanish in between, with its peer in another of our namespaces.
      if (!del.ok() && del.err.find("Cannot find device") == std::string::npos)
        problems += "deleting " + link + ": " + del.describe() + "\n";
    }
  } else {
    problems += "listing links: " + list.describe() + "\n";
  }
  const ProcessResult del = ipCommand({"netns", "del", name});
  if (!del.ok()) problems += "deleting the namespace: " + del.describe() + "\n";
  return problems;
}

// With includeOwn, names carrying this process's PID count as stale too: before this process
// has made any namespace, those are left by an earlier process that had the same PID.
void sweep(bool includeOwn) {
  const ProcessResult list = ipCommand({"netns", "list"});
  if (!list.ok()) return;
  std::istringstream lines(list.out);
  std::string line;
  while (std::getline(lines, line)) {
    // ip may print "NAME (id: 0)"; without a space the whole line is the name.
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind("qx-", 0) != 0) continue;
    // For "qx-4711-0-lan" the dash is found at 7 and digits is "4711". Names without digits
    // between the two dashes are not ours and are left alone.
    const auto dash = name.find('-', 3);
    if (dash == std::string::npos || dash == 3) continue;
    const std::string digits = name.substr(3, dash - 3);
    // At most nine digits keeps std::stol and the cast to pid_t in range.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(digits));
    // Signal 0 sends nothing and only tests whether the process exists. Only ESRCH counts as gone;
    // EPERM means that it lives under another user, so its namespace stays.
    const bool stale = owner == ::getpid() ? includeOwn : ::kill(owner, 0) != 0 && errno == ESRCH;
    if (!stale) continue;
    std::cerr << "NetNamespace: removing " << name << ", left by a test process that is gone" << std::endl;
    if (const auto problems = destroy(name); !problems.empty())
      std::cerr << "NetNamespace: " << name << ": " << problems << std::endl;
  }
}

struct Probe {
  bool ok = false;
  std::string reason;
};

// Being root is not enough in some containers, so after the cheap checks it really makes a
// namespace and deletes it.
Probe probe() {
  Probe p;
  if (!findExecutable("ip")) {
    p.reason = "ip is not installed (package iproute2)";
    return p;
  }
  if (::geteuid() != 0) {
    p.reason = "network namespaces need root (CAP_NET_ADMIN and CAP_SYS_ADMIN)";
    return p;
  }
  // Follows the naming pattern, so a probe left behind by a crash is recognised by a later sweep.
  const std::string name = "qx-" + std::to_string(::getpid()) + "-probe";
  const ProcessResult add = ipCommand({"netns", "add", name});
  if (!add.ok()) {
    p.reason = "cannot make a network namespace: " + add.describe();
    return p;
  }
  ipCommand({"netns", "del", name});
  // Right only here, while this process has no namespaces: later it would delete the ones in use.
  sweep(true);
  p.ok = true;
  return p;
}

// The static is initialised once, even with several threads, and keeps a failure as well as a
// success for the life of the process.
const Probe& probed() {
  static const Probe result = probe();
  return result;
}

}  // namespace

// Spares the namespaces of this process, so it may be called while some are in use.
void NetNamespace::removeStale() { sweep(false); }

bool NetNamespace::available() { return probed().ok; }

std::string NetNamespace::unavailableReason() { return probed().reason; }

bool NetNamespace::tunAvailable() { return ::access("/dev/net/tun", R_OK | W_OK) == 0; }

// A network namespace belongs to a thread, so this reads thread-self; /proc/self would show the
// main thread's.
ino_t NetNamespace::currentInode() {
  struct stat st {};
  return ::stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

std::string NetNamespace::uniqueLinkName() {
  // At most 15 characters: "qx" + PID (6 hex digits at most) + "l" + counter.
  char buf[16];
  // PID 4711 and number 10 give "qx1267la". The mask holds the number to four hex digits, so the
  // name has at most 13 characters, within the kernel's limit of 15.
  std::snprintf(buf, sizeof buf, "qx%xl%x", static_cast<unsigned>(::getpid()), counter.fetch_add(1) & 0xffffu);
  return buf;
}

NetNamespace::NetNamespace(std::string_view tag) {
  if (!validTag(tag)) throw std::invalid_argument("NetNamespace: tag must be [A-Za-z0-9_-]{0,32}");
  // The first use sweeps leftovers, before this process has namespaces of its own.
  if (!available()) throw std::runtime_error(unavailableReason());
  // With tag "lan", PID 4711 and number 0 this becomes "qx-4711-0-lan".
  name_ = "qx-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  if (!tag.empty()) name_ += "-" + std::string(tag);
  ipOrThrow({"netns", "add", name_});
  // A constructor that throws never reaches the destructor, so the namespace made above is removed
  // here.
  try {
    const std::string path = "/run/netns/" + name_;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    inode_ = inodeOf(fd_);
    ip({"link", "set", "lo", "up"});
  } catch (...) {
    cleanup();
    throw;
  }
}

NetNamespace::~NetNamespace() { cleanup(); }

// Called by the destructor and by a failing constructor, so errors are reported as a test failure
// instead of thrown. An empty name_ means there is nothing left to remove.
void NetNamespace::cleanup() noexcept {
  if (name_.empty()) return;
  std::string problems;
  try {
    // Closed first, because an open descriptor keeps the namespace alive after its name is
    // deleted.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    problems = destroy(name_);
  } catch (const std::exception& e) {
    problems += e.what();
  }
  if (!problems.empty()) {
    std::cerr << "NetNamespace " << name_ << " cleanup: " << problems << std::endl;
    ADD_FAILURE() << "NetNamespace " << name_ << " cleanup: " << problems;
  }
  name_.clear();
}

std::string NetNamespace::ip(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"-n", name_};
  all.insert(all.end(), args.begin(), args.end());
  return ipOrThrow(all);
}

// Makes both ends in one command, then brings up both, since a veth end has no carrier while its
// peer is down. The peer goes into this namespace, into another one, or into the test process's
// own when peer.ns is null.
void NetNamespace::addVeth(const std::string& name, const Peer& peer) {
  if (peer.ns == this) {
    ip({"link", "add", name, "type", "veth", "peer", "name", peer.name});
    ip({"link", "set", peer.name, "up"});
  } else if (peer.ns != nullptr) {
    ip({"link", "add", name, "type", "veth", "peer", "name", peer.name, "netns", peer.ns->name()});
    peer.ns->ip({"link", "set", peer.name, "up"});
  } else {
    // Made in the test process's namespace, with this end sent over.
    ipOrThrow({"link", "add", peer.name, "type", "veth", "peer", "name", name, "netns", name_});
    ipOrThrow({"link", "set", peer.name, "up"});
  }
  ip({"link", "set", name, "up"});
}

// The device is persistent: it exists without a program attached, and one can open it later by
// name.
void NetNamespace::addTun(const std::string& name) {
  ip({"tuntap", "add", "dev", name, "mode", "tun"});
  ip({"link", "set", name, "up"});
}

void NetNamespace::addAddress(const std::string& link, const std::string& cidr) {
  std::vector<std::string> args = {"addr", "add", cidr, "dev", link};
  // A colon marks IPv6. Without nodad the address would stay tentative during duplicate address
  // detection, and binding to it would fail for a moment.
  if (cidr.find(':') != std::string::npos) args.emplace_back("nodad");
  ip(args);
}

void NetNamespace::addPeerAddress(const std::string& link, const std::string& local, const std::string& peer) {
  std::vector<std::string> args = {"addr", "add", local, "peer", peer, "dev", link};
  if (local.find(':') != std::string::npos) args.emplace_back("nodad");
  ip(args);
}

void NetNamespace::addRoute(const std::string& destination, const std::string& link, const std::string& via) {
  std::vector<std::string> args = {"route", "add", destination};
  if (!via.empty()) {
    args.emplace_back("via");
    args.push_back(via);
  }
  args.emplace_back("dev");
  args.push_back(link);
  ip(args);
}

// Moves only the calling thread, so the Scope must be destroyed on that same thread. Sockets stay
// in the namespace they were created in, even after the Scope ends. Nested scopes work, as each
// one returns to the namespace it found.
NetNamespace::Scope::Scope(const NetNamespace& ns) {
  saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (saved_ < 0) throw std::runtime_error(std::string("cannot open this thread's namespace: ") + std::strerror(errno));
  if (::setns(ns.fd(), CLONE_NEWNET) != 0) {
    // Saved because close may overwrite errno; the close is needed here as the destructor will not
    // run.
    const int e = errno;
    ::close(saved_);
    throw std::runtime_error("setns into " + ns.name() + ": " + std::strerror(e));
  }
}

NetNamespace::Scope::~Scope() {
  if (::setns(saved_, CLONE_NEWNET) != 0) {
    // A thread left in a test namespace would send later traffic to the wrong place.
    std::cerr << "NetNamespace: cannot restore the thread's namespace: " << std::strerror(errno) << std::endl;
    // A destructor cannot report this by throwing.
    std::terminate();
  }
  ::close(saved_);
}

ProcessResult NetNamespace::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                std::string_view input) const {
  ProcessOptions options;
  options.argv = argv;
  // The child enters the namespace through the descriptor, so the calling thread stays where it is
  // and needs no Scope.
  options.netnsFd = fd_;
  return runProcess(options, timeout, input);
}

ChildProcess NetNamespace::spawn(ProcessOptions options) const {
  // Replaces any netnsFd the caller had set; the options are a copy, so the caller's stay as they
  // were.
  options.netnsFd = fd_;
  return ChildProcess::spawn(options);
}

}  // namespace qx::testing
