#pragma once
// A named network namespace for tests, with the links, addresses and routes a topology needs,
// and ways to run code or processes inside it. The destructor deletes every link in the
// namespace (a veth end elsewhere goes with it) and then the namespace, each step bounded, so a
// failing test leaves nothing behind. Needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN):
//
//   QX_REQUIRE_OR_SKIP(NetNamespace::available(), NetNamespace::unavailableReason());
//   NetNamespace host("host"), peer("peer");
//   host.addVeth("en0", {&peer, "en0"});
//   host.addAddress("en0", "192.0.2.1/24");
//   peer.addAddress("en0", "192.0.2.2/24");
//   int fd = host.runIn([] { return bindSomeSocket(); });  // the socket stays in host
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>
#include <sys/types.h>

#include "testing/Process.hpp"

namespace qx::testing {

class NetNamespace {
 public:
  static constexpr std::chrono::milliseconds kCommandTimeout{5000};
  static constexpr std::chrono::milliseconds kRunTimeout{10000};

  // Whether this process may make namespaces (probed once by making and deleting one).
  static bool available();
  static std::string unavailableReason();
  // Deletes the namespaces (and their links) of earlier test processes that died before their
  // destructors ran: a crash or a timeout kill. Names carry the creator's PID; only those whose
  // creator is gone are touched. Runs once by itself with the first available().
  static void removeStale();
  // Whether tun devices can be made (/dev/net/tun).
  static bool tunAvailable();

  // Makes "qx-<pid>-<n>" (with "-tag" appended when given) and brings its loopback up. Throws
  // std::runtime_error when a step fails; nothing is left behind then.
  NetNamespace() : NetNamespace(std::string_view{}) {}
  explicit NetNamespace(std::string_view tag);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }
  // An open descriptor of the namespace, for setns.
  int fd() const { return fd_; }
  // The namespace's inode, to compare with /proc/<pid>/ns/net or /proc/thread-self/ns/net.
  ino_t inode() const { return inode_; }
  // The inode of the calling thread's network namespace.
  static ino_t currentInode();

  // A link name unique to this test run, for veth ends left in the test process's namespace
  // (where fixed names such as eth0 could clash with the machine's own links).
  static std::string uniqueLinkName();

  // The far end of a veth pair: a link name inside another namespace, or with ns == nullptr in
  // the namespace of the test process.
  struct Peer {
    NetNamespace* ns = nullptr;
    std::string name;
  };

  // Every link step below throws std::runtime_error with ip's message when it fails.

  // A veth pair: name in this namespace, peer.name at the far end; both ends up. Deleting either
  // end (this namespace's destructor does) deletes both.
  void addVeth(const std::string& name, const Peer& peer);
  // A persistent tun device (point-to-point, no carrier until a program opens it), up.
  void addTun(const std::string& name);
  // "192.0.2.1/24" or "2001:db8::1/64"; IPv6 addresses skip duplicate detection (nodad), so they
  // can be bound at once.
  void addAddress(const std::string& link, const std::string& cidr);
  // A point-to-point address: local, with peer as the far end ("192.0.2.9", "192.0.2.10").
  void addPeerAddress(const std::string& link, const std::string& local, const std::string& peer);
  // A route to destination ("default", "10.1.0.0/16") over link, optionally through a gateway.
  void addRoute(const std::string& destination, const std::string& link, const std::string& via = {});
  // Runs "ip -n <name> args..." and returns its output.
  std::string ip(const std::vector<std::string>& args) const;

  // Puts the calling thread into the namespace until the scope ends, then back into the one it
  // was in. Sockets and threads made meanwhile stay in the namespace.
  class Scope {
   public:
    explicit Scope(const NetNamespace& ns);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    int saved_ = -1;
  };

  // Runs fn on the calling thread inside the namespace; the thread's namespace is restored
  // afterwards, also when fn throws.
  template <class F>
  std::invoke_result_t<F&> runHere(F&& fn) const {
    Scope inside(*this);
    return fn();
  }

  // Runs fn on a fresh thread inside the namespace and returns its result (or rethrows its
  // exception); the calling thread is never touched.
  template <class F>
  std::invoke_result_t<F&> runIn(F&& fn) const {
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> task([this, &fn]() -> R {
      Scope inside(*this);
      return fn();
    });
    auto result = task.get_future();
    std::thread(std::move(task)).join();
    return result.get();
  }

  // Runs a process inside the namespace to completion, bounded by timeout.
  ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = kRunTimeout,
                    std::string_view input = {}) const;
  // Starts a long-running process inside the namespace; it is stopped by its exact PID when the
  // returned object is stopped or destroyed.
  ChildProcess spawn(ProcessOptions options) const;

 private:
  void cleanup() noexcept;

  std::string name_;
  int fd_ = -1;
  ino_t inode_ = 0;
};

}  // namespace qx::testing
