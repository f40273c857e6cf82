/*
 * Checks NetNamespace against the running kernel: traffic between two namespaces, code and
 * processes run inside one, and what remains after destruction, a failed body or an exit without
 * destructors. The helpers open, name and read UDP sockets or look up inodes, links and namespace
 * names, so results are compared with what the system reports. The cleanup tests run this same
 * binary again with a disabled test selected; that child builds a topology and writes its names to
 * a report file, which the parent reads to look for leftovers. Tests that run by default first
 * skip themselves when namespaces cannot be made.
 */
#include "testing/NetNamespace.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/Require.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;

#define QX_REQUIRE_NETNS() QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason())

// length is the size of the sockaddr_in or sockaddr_in6 actually held in storage, which is smaller
// than storage itself; bind and sendto take it with the address.
struct Endpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

Endpoint endpoint(const std::string& ip, std::uint16_t port) {
  Endpoint e;
  if (ip.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&e.storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) != 1) throw std::invalid_argument(ip);
    e.length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&e.storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &a->sin_addr) != 1) throw std::invalid_argument(ip);
    e.length = sizeof *a;
  }
  return e;
}

// The text has no port and is empty for other families, because buf starts zeroed. IPv6 comes out
// in inet_ntop's shortened form, so expected addresses must be written that way to compare equal.
std::string ipText(const sockaddr_storage& s) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (s.ss_family == AF_INET) ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(s).sin_addr, buf, sizeof buf);
  if (s.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(s).sin6_addr, buf, sizeof buf);
  return buf;
}

// Asks the kernel which port it picked when boundUdp() bound to port 0; fd must already be bound.
std::uint16_t portOf(int fd) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  return ntohs(s.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(s).sin_port
                                      : reinterpret_cast<sockaddr_in6&>(s).sin6_port);
}

// A UDP socket bound to ip on a free port; -1 with errno set when the address is not here.
int boundUdp(const std::string& ip) {
  const Endpoint e = endpoint(ip, 0);
  const int fd = ::socket(e.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&e.storage), e.length) != 0) {
    // close() may change errno, so the reason bind failed is put aside first and restored for the
    // caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

struct Received {
  std::string text;
  std::string from;
};

// A timeout, a poll error and a failed read all give nullopt, while an empty datagram gives an
// empty text. Datagrams longer than the 256-byte buffer are cut to it.
std::optional<Received> receive(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  char buf[256];
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  return Received{std::string(buf, static_cast<std::size_t>(n)), ipText(from)};
}

// True means that the kernel accepted the whole datagram, not that it arrived; arrival is checked
// with receive() at the other end.
bool sendText(int fd, const std::string& text, const std::string& ip, std::uint16_t port) {
  const Endpoint to = endpoint(ip, port);
  return ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to.storage), to.length) ==
         static_cast<ssize_t>(text.size());
}

// stat follows the link in /proc/<pid>/ns/net, so the number is that of the namespace itself. 0
// stands for a path that cannot be looked up, which ProcessesRunInside uses to see that a process
// is gone.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// ip may print an id after the name, so each line is cut at its first space: "qx-12-1-a (id: 0)"
// gives "qx-12-1-a". Without a space, find returns npos and substr keeps the whole line.
std::set<std::string> namespaceNames() {
  ProcessOptions options;
  options.argv = {"ip", "netns", "list"};
  const ProcessResult r = runProcess(options, 5s);
  std::set<std::string> names;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) names.insert(line.substr(0, line.find(' ')));
  return names;
}

// Whether a link of that name exists in the test process's namespace.
bool hostHasLink(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

// readlink adds no terminator, so the length comes from its return value. The result is empty when
// the link cannot be read.
std::string selfPath() {
  char buf[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(NetNamespace, VethPairCarriesUdpBetweenNamespaces) {
  QX_REQUIRE_NETNS();
  struct Case {
    const char* what;
    std::string cidrA, cidrB;
  };
  // IPv6 addresses are bound right after they are added: only nodad makes that possible.
  const Case cases[] = {
      {"IPv4", "192.0.2.1/24", "192.0.2.2/24"},
      {"IPv6", "2001:db8:5::1/64", "2001:db8:5::2/64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ipA = c.cidrA.substr(0, c.cidrA.find('/'));
    const std::string ipB = c.cidrB.substr(0, c.cidrB.find('/'));
    // Both namespaces can have a link called en0, because link names need to be unique only within
    // one namespace.
    NetNamespace a("a"), b("b");
    a.addVeth("en0", {&b, "en0"});
    a.addAddress("en0", c.cidrA);
    b.addAddress("en0", c.cidrB);
    // "to" limits the output to the address just added. Without it the link-local IPv6 address
    // would be listed too, and that one may still be "tentative" while its own duplicate detection
    // runs.
    const std::string shown = a.ip({"-o", "addr", "show", "dev", "en0", "to", c.cidrA});
    EXPECT_NE(shown.find(ipA), std::string::npos) << shown;
    EXPECT_EQ(shown.find("tentative"), std::string::npos) << shown;

    // Sockets keep the namespace they were made in, whichever thread uses them later.
    const int fdA = a.runIn([&] { return boundUdp(ipA); });
    const int fdB = b.runIn([&] { return boundUdp(ipB); });
    ASSERT_GE(fdA, 0) << std::strerror(errno);
    ASSERT_GE(fdB, 0) << std::strerror(errno);
    EXPECT_EQ(boundUdp(ipA), -1) << "the address leaked into the test process's namespace";

    // portOf() and sendText() run on the test's own thread here, outside both namespaces; the
    // traffic still goes over en0 because it follows the socket.
    ASSERT_TRUE(sendText(fdA, "ping", ipB, portOf(fdB))) << std::strerror(errno);
    auto got = receive(fdB, 2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "ping");
    EXPECT_EQ(got->from, ipA);
    ASSERT_TRUE(sendText(fdB, "pong", ipA, portOf(fdA))) << std::strerror(errno);
    got = receive(fdA, 2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "pong");
    EXPECT_EQ(got->from, ipB);
    ::close(fdA);
    ::close(fdB);
  }
}

TEST(NetNamespace, CodeRunsInsideAndTheCallerIsRestored) {
  QX_REQUIRE_NETNS();
  NetNamespace ns("code");
  // Taken before anything enters ns, as the value each way must bring the caller back to.
  const ino_t outside = NetNamespace::currentInode();
  ASSERT_NE(outside, 0u);
  ASSERT_NE(outside, ns.inode());
  const auto callerThread = std::this_thread::get_id();

  struct Seen {
    ino_t inode = 0;
    ino_t spawnedThread = 0;
    std::thread::id thread;
  };
  // A new thread starts in the network namespace of the thread that creates it, so the inner
  // thread should report the same inode as its creator. It is joined before s is returned, which
  // keeps its reference to s valid.
  auto look = [&] {
    Seen s;
    s.inode = NetNamespace::currentInode();
    s.thread = std::this_thread::get_id();
    std::thread([&] { s.spawnedThread = NetNamespace::currentInode(); }).join();
    return s;
  };
  // One way into the namespace, with a body that returns and one that throws. freshThread says
  // whether the body should run on a thread other than the caller's.
  struct Way {
    const char* what;
    bool freshThread;
    std::function<Seen()> run;
    std::function<void()> runThrowing;
  };
  const Way ways[] = {
      {"Scope", false,
       [&] {
         NetNamespace::Scope inside(ns);
         return look();
       },
       [&] {
         NetNamespace::Scope inside(ns);
         throw std::runtime_error("body failed");
       }},
      {"runHere", false, [&] { return ns.runHere(look); },
       [&] { ns.runHere([]() -> int { throw std::runtime_error("body failed"); }); }},
      {"runIn", true, [&] { return ns.runIn(look); },
       [&] { ns.runIn([]() -> int { throw std::runtime_error("body failed"); }); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    const Seen seen = way.run();
    EXPECT_EQ(seen.inode, ns.inode());
    EXPECT_EQ(seen.spawnedThread, ns.inode()) << "threads started inside stay inside";
    // Compares both ways: Scope and runHere must stay on the calling thread, and runIn must leave
    // it.
    EXPECT_EQ(seen.thread != callerThread, way.freshThread);
    EXPECT_EQ(NetNamespace::currentInode(), outside);
    EXPECT_THROW(way.runThrowing(), std::runtime_error);
    EXPECT_EQ(NetNamespace::currentInode(), outside) << "not restored after a throw";
  }
}

TEST(NetNamespace, InterfacesInsideHaveTheirNamesAndKinds) {
  QX_REQUIRE_NETNS();
  QX_REQUIRE_OR_SKIP(NetNamespace::tunAvailable(), "no /dev/net/tun");
  NetNamespace ns("ifs");
  // Both ends of every pair go into ns itself. Three pairs, the tun device and loopback make the
  // eight names expected below.
  ns.addVeth("eth0", {&ns, "veth0"});
  ns.addVeth("en1", {&ns, "veth1"});
  ns.addVeth("wg0", {&ns, "veth2"});
  ns.addTun("en9");
  ns.addAddress("eth0", "203.0.113.10/24");
  ns.addAddress("eth0", "2001:db8:1::10/64");
  ns.addAddress("en1", "192.168.50.2/24");
  ns.addAddress("wg0", "198.51.100.5/24");
  ns.addPeerAddress("en9", "192.0.2.9", "192.0.2.10");

  struct Seen {
    unsigned flags = 0;
    std::set<std::string> addresses;
    std::string peer;
  };
  // getifaddrs reports the namespace of the thread that calls it, hence runIn.
  const auto seen = ns.runIn([] {
    std::map<std::string, Seen> byName;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) throw std::runtime_error("getifaddrs");
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // The list has one entry per address, plus a link-level entry for each interface. Indexing
      // the map before the family is checked therefore records veth0 with its flags although it
      // has no IP address.
      Seen& s = byName[i->ifa_name];
      s.flags = i->ifa_flags;
      if (i->ifa_addr == nullptr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6))
        continue;
      const std::string text = ipText(*reinterpret_cast<const sockaddr_storage*>(i->ifa_addr));
      // The kernel gives links that are up a link-local IPv6 address by itself. It is not one the
      // test added, so it is left out of the comparison.
      if (text.rfind("fe80:", 0) != 0) s.addresses.insert(text);
      // On Linux ifa_dstaddr shares its storage with the broadcast address, so the flag must be
      // checked first; otherwise a broadcast address on eth0 could pass for a peer.
      if ((i->ifa_flags & IFF_POINTOPOINT) != 0 && i->ifa_dstaddr != nullptr)
        s.peer = ipText(*reinterpret_cast<const sockaddr_storage*>(i->ifa_dstaddr));
    }
    ::freeifaddrs(list);
    return byName;
  });

  std::set<std::string> names;
  for (const auto& [name, s] : seen) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"lo", "eth0", "veth0", "en1", "veth1", "wg0", "veth2", "en9"}));
  struct Expected {
    std::string name;
    std::set<std::string> addresses;
    bool pointToPoint;
    std::string peer;
  };
  const Expected expected[] = {
      {"lo", {"127.0.0.1", "::1"}, false, ""},
      {"eth0", {"203.0.113.10", "2001:db8:1::10"}, false, ""},
      {"en1", {"192.168.50.2"}, false, ""},
      {"wg0", {"198.51.100.5"}, false, ""},
      {"veth0", {}, false, ""},
      {"en9", {"192.0.2.9"}, true, "192.0.2.10"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto it = seen.find(e.name);
    ASSERT_NE(it, seen.end());
    // IFF_UP is the administrative state, not the carrier, so en9 must have it although no program
    // has opened the device.
    EXPECT_TRUE(it->second.flags & IFF_UP);
    EXPECT_EQ(it->second.addresses, e.addresses);
    EXPECT_EQ((it->second.flags & IFF_POINTOPOINT) != 0, e.pointToPoint);
    EXPECT_EQ(it->second.peer, e.peer);
  }
}

TEST(NetNamespace, ProcessesRunInside) {
  QX_REQUIRE_NETNS();
  NetNamespace ns("proc");
  ns.addVeth("en0", {&ns, "en1"});
  ns.addAddress("en0", "192.0.2.7/24");

  // No "-n": the process itself is inside.
  const ProcessResult addr = ns.run({"ip", "-o", "-4", "addr", "show", "dev", "en0"});
  ASSERT_TRUE(addr.ok()) << addr.describe();
  EXPECT_NE(addr.out.find("192.0.2.7/24"), std::string::npos) << addr.out;

  const ProcessResult failed = ns.run({"ip", "link", "show", "dev", "qx-none"});
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_FALSE(failed.err.empty());
  // The sleep is far longer than the 200 ms bound, so the run can end this early only by being cut
  // off.
  const ProcessResult slow = ns.run({"sleep", "30"}, 200ms);
  EXPECT_TRUE(slow.timedOut);

  ProcessOptions options;
  options.argv = {"sleep", "30"};
  struct Way {
    const char* what;
    std::function<ChildProcess()> start;
  };
  // A process started by a thread inside the namespace lands there too, however it is started.
  const Way ways[] = {
      {"spawn", [&] { return ns.spawn(options); }},
      {"within a Scope", [&] {
         NetNamespace::Scope inside(ns);
         return ChildProcess::spawn(options);
       }},
      {"from runIn", [&] { return ns.runIn([&] { return ChildProcess::spawn(options); }); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    ChildProcess child = way.start();
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(inodeOf("/proc/" + std::to_string(pid) + "/ns/net"), ns.inode());
    // false means still running after 100 ms. For "from runIn" the thread that started the child
    // has already ended by then.
    EXPECT_FALSE(child.waitExit(100ms)) << "it did not outlive the thread that started it";
    child.stop();
    // A process that was killed but not waited for keeps its /proc entry as a zombie, so a missing
    // entry shows that stop() also collected it.
    EXPECT_EQ(inodeOf("/proc/" + std::to_string(pid)), 0u) << "not reaped";
  }
  const ProcessResult inside = ns.runIn([] {
    ProcessOptions o;
    o.argv = {"ip", "-o", "-4", "addr", "show", "dev", "en0"};
    return runProcess(o, 5s);
  });
  EXPECT_NE(inside.out.find("192.0.2.7/24"), std::string::npos) << inside.describe();
}

TEST(NetNamespace, DestructionLeavesNoNamespaceOrLink) {
  QX_REQUIRE_NETNS();
  std::string names[2];
  const std::string hostEnd = NetNamespace::uniqueLinkName();
  // Linux link names hold at most 15 characters, as IFNAMSIZ is 16 with the terminating null.
  ASSERT_LE(hostEnd.size(), 15u);
  {
    // The same tag is used twice on purpose: the number in the name has to keep the two apart.
    NetNamespace a("clean"), b("clean");
    names[0] = a.name();
    names[1] = b.name();
    EXPECT_NE(a.name(), b.name());
    EXPECT_NE(a.name().find(std::to_string(::getpid())), std::string::npos);
    a.addVeth("en0", {&b, "en0"});
    // This far end lies in the test process's namespace, so it goes away only if the destructor
    // deletes the pair.
    a.addVeth("eth0", {nullptr, hostEnd});
    if (NetNamespace::tunAvailable()) b.addTun("tun0");
    // A failing step reports ip's complaint and leaves the rest in place for cleanup.
    try {
      // Only en0 in a clashes, since en5 is still free in b; the message is therefore expected to
      // name en0.
      a.addVeth("en0", {&b, "en5"});
      ADD_FAILURE() << "a second en0 was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("en0"), std::string::npos) << e.what();
    }
    // Seeing the names and the link while the objects live gives the checks for their absence
    // after the block their meaning.
    const auto listed = namespaceNames();
    EXPECT_TRUE(listed.count(names[0]) && listed.count(names[1]));
    EXPECT_TRUE(hostHasLink(hostEnd));
  }
  const auto listed = namespaceNames();
  EXPECT_FALSE(listed.count(names[0]));
  EXPECT_FALSE(listed.count(names[1]));
  EXPECT_FALSE(hostHasLink(hostEnd)) << "the veth end in the test process's namespace is left";
}

// Run only by the test below, in a child process; the body fails after building a topology.
TEST(NetNamespaceFailing, DISABLED_Body) {
  // runFailingBody() sets both variables; the body relies on them being there.
  const std::string mode = std::getenv("QX_NETNS_MODE");
  NetNamespace a("fail"), b("fail");
  const std::string hostEnd = NetNamespace::uniqueLinkName();
  a.addVeth("en0", {&b, "en0"});
  b.addVeth("eth0", {nullptr, hostEnd});
  // The temporary stream is closed at the end of this statement, so the names are in the file
  // before the body ends. That matters most for "die", since _Exit runs no destructor that could
  // write out buffered data.
  std::ofstream(std::getenv("QX_NETNS_REPORT")) << a.name() << "\n" << b.name() << "\n" << hostEnd << "\n";
  // GoogleTest catches the exception and reports a failure; a and b are destroyed as the stack
  // unwinds.
  if (mode == "throw") throw std::runtime_error("body threw");
  // Status 0 lets the parent tell this planned exit from a failure earlier in the body.
  if (mode == "die") std::_Exit(0);  // as a crash or a timeout kill: no destructor runs
  // A failed ASSERT returns from the body, so the destructors run on the ordinary way out.
  ASSERT_TRUE(false) << "body failed";
}

// The names stay empty when the child ended before it wrote its report, so callers check hostEnd
// before they draw conclusions from the others.
struct Leftovers {
  ProcessResult run;
  std::string nsA, nsB, hostEnd;
};

// The parent's PID in the report path keeps test processes running at the same time apart. The
// file is removed once read, so a second call cannot pick up the names of the first.
Leftovers runFailingBody(const std::string& mode) {
  const std::string report = ::testing::TempDir() + "qx-netns-report-" + std::to_string(::getpid());
  ProcessOptions options;
  // GoogleTest passes over DISABLED_ tests unless told otherwise, and the filter keeps the child
  // from running the tests that start it.
  options.argv = {selfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=NetNamespaceFailing.DISABLED_Body"};
  options.setEnv = {{"QX_NETNS_REPORT", report}, {"QX_NETNS_MODE", mode}};
  Leftovers left;
  left.run = runProcess(options, 30s);
  std::ifstream in(report);
  in >> left.nsA >> left.nsB >> left.hostEnd;
  ::unlink(report.c_str());
  return left;
}

TEST(NetNamespace, FailingTestBodyStillCleansUp) {
  QX_REQUIRE_NETNS();
  for (const std::string mode : {"assert", "throw"}) {
    SCOPED_TRACE(mode);
    const Leftovers left = runFailingBody(mode);
    // GoogleTest's exit status is 1 when a test failed, whether by an assertion or by an exception
    // it caught.
    EXPECT_EQ(left.run.exitCode, 1) << left.run.describe();
    EXPECT_NE(left.run.out.find(mode == "throw" ? "body threw" : "body failed"), std::string::npos) << left.run.out;
    // With empty names the checks below would pass without having looked for anything.
    ASSERT_FALSE(left.hostEnd.empty()) << "the body did not get far enough";
    const auto listed = namespaceNames();
    EXPECT_FALSE(listed.count(left.nsA));
    EXPECT_FALSE(listed.count(left.nsB));
    EXPECT_FALSE(hostHasLink(left.hostEnd));
  }
}

TEST(NetNamespace, LeftoversOfADeadTestProcessAreSwept) {
  QX_REQUIRE_NETNS();
  NetNamespace mine("alive");  // a live owner's namespace is never swept
  const Leftovers left = runFailingBody("die");
  ASSERT_TRUE(left.run.ok()) << left.run.describe();
  ASSERT_FALSE(left.hostEnd.empty()) << "the body did not get far enough";
  auto listed = namespaceNames();
  EXPECT_TRUE(listed.count(left.nsA) && listed.count(left.nsB)) << "nothing was left to sweep";
  // Called directly because the automatic sweep comes with the first available(), which here ran
  // before the child left anything behind.
  NetNamespace::removeStale();
  listed = namespaceNames();
  EXPECT_FALSE(listed.count(left.nsA));
  EXPECT_FALSE(listed.count(left.nsB));
  EXPECT_FALSE(hostHasLink(left.hostEnd));
  EXPECT_TRUE(listed.count(mine.name()));
}

}  // namespace
}  // namespace qx::testing
