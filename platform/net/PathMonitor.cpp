/*
 * Boils the kernel's links, addresses and routes down to one line of text and hands it up when it
 * differs from the last one. Two netlink sockets share the work: one is subscribed to change
 * notices and is merely drained, the other asks for full dumps. A notice goes from readable to
 * settle, which waits on the queue, then to update, which has read take the dumps and build the
 * text. The flags and the handler have no lock and belong to the queue; queryMutex covers the
 * query socket and its sequence number.
 */
#include "platform/net/PathMonitor.hpp"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/ReadSource.hpp"

namespace qx::net {
namespace {

constexpr std::size_t kBufferBytes = 1 << 16;

NetError errorOf(const char* what, int e) { return NetError{std::string(what) + ": " + std::strerror(e), e}; }

// Returns -1 with errno set on failure. Groups of 0 subscribe to nothing, which suits a socket
// that just asks and reads answers.
int netlinkSocket(unsigned groups, bool nonBlocking) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // close may overwrite errno, and create builds its error text from it.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// What read keeps of an interface: the link dump fills name and flags, the later address dump sets
// addressed.
struct Link {
  std::string name;
  unsigned flags = 0;
  bool addressed = false;
};

struct Gateway {
  int family = AF_INET;
  std::string text;
};

// The array starts zeroed, so a failed conversion gives an empty string.
std::string addressText(int family, const void* bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, bytes, text, sizeof text);
  return text;
}

}  // namespace

struct PathMonitor::Core : std::enable_shared_from_this<PathMonitor::Core> {
  Queue& queue;
  int events = -1;  // owned by source once it exists
  // Blocking, with a receive time-out set in create. It stays open until Core goes, so summary
  // still works after cancel.
  int query = -1;
  // Held for a whole read: two dumps interleaved on one socket would take and skip each other's
  // answers.
  mutable std::mutex queryMutex;
  mutable std::uint32_t sequence = 0;
  std::unique_ptr<ReadSource> source;
  std::function<void(const std::string&)> onPath;
  // Empty until the first successful read, so that one is handed up whatever it says.
  std::optional<std::string> last;
  bool settling = false;
  bool started = false;
  bool cancelled = false;

  explicit Core(Queue& q) : queue(q) {}
  ~Core() {
    if (query >= 0) ::close(query);
  }

  // Sends one dump request and hands every answer message to each; 0 or an errno.
  template <class Request, class Each>
  int dump(std::uint16_t type, const Request& body, Each&& each) const {
    // The netlink header is 16 bytes, so the body follows it without a gap, as NLMSG_LENGTH
    // assumes: for an rtmsg of 12 bytes the length is 28.
    struct {
      nlmsghdr header;
      Request body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Request));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence;
    request.body = body;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(query, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
      return errno;
    }
    std::vector<std::uint8_t> buffer(kBufferBytes);
    for (;;) {
      const ssize_t got = ::recv(query, buffer.data(), buffer.size(), 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;  // EAGAIN: the receive time-out passed
      }
      auto remaining = static_cast<unsigned>(got);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
        if (h->nlmsg_seq != request.header.nlmsg_seq) continue;  // an answer to an earlier, timed-out ask
        // An answer may span several receives; this message, not an empty read, ends it.
        if (h->nlmsg_type == NLMSG_DONE) return 0;
        if (h->nlmsg_type == NLMSG_ERROR) {
          const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
          // The kernel sends the errno negated, so -EPERM comes back as EPERM. A 0 here would be a
          // bare acknowledgement without a finished dump; EIO keeps the caller from taking it for
          // success.
          return e->error != 0 ? -e->error : EIO;
        }
        each(h);
      }
    }
  }

  // Links come first because addresses and gateways are matched against them by index. One failed
  // dump fails the whole read, so no half-filled summary gets out. The dumps are not one snapshot:
  // a change between them may show in just some.
  std::expected<std::string, NetError> read() const {
    std::lock_guard lock(queryMutex);
    std::map<int, Link> links;  // by index, so in index order
    ifinfomsg linkAsk{};
    linkAsk.ifi_family = AF_UNSPEC;
    int e = dump(RTM_GETLINK, linkAsk, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWLINK) return;
      const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
      Link link;
      link.flags = info->ifi_flags;
      int length = static_cast<int>(IFLA_PAYLOAD(h));
      for (auto* a = IFLA_RTA(info); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        // The payload includes the closing zero; strnlen stops there and never runs past the
        // attribute.
        if (a->rta_type == IFLA_IFNAME) link.name = std::string(static_cast<const char*>(RTA_DATA(a)), strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
      }
      links[info->ifi_index] = std::move(link);
    });
    if (e != 0) return std::unexpected(errorOf("cannot read the links", e));

    ifaddrmsg addressAsk{};
    addressAsk.ifa_family = AF_UNSPEC;
    e = dump(RTM_GETADDR, addressAsk, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWADDR) return;
      const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
      // Link-local addresses come by themselves with every link; they reach no home network
      // beyond it. Tentative and failed ones cannot be used yet.
      if (info->ifa_scope == RT_SCOPE_LINK || info->ifa_scope == RT_SCOPE_HOST) return;
      if ((info->ifa_flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) != 0) return;
      // An address whose link appeared after the link dump finds no entry and is passed over.
      auto it = links.find(static_cast<int>(info->ifa_index));
      if (it != links.end()) it->second.addressed = true;
    });
    if (e != 0) return std::unexpected(errorOf("cannot read the addresses", e));

    std::vector<Gateway> gateways;
    for (const int family : {AF_INET, AF_INET6}) {
      rtmsg routeAsk{};
      routeAsk.rtm_family = static_cast<unsigned char>(family);
      e = dump(RTM_GETROUTE, routeAsk, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWROUTE) return;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(h));
        // A destination length of 0 marks a default route; the type check leaves out unreachable
        // and blackhole ones.
        if (route->rtm_family != family || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
        if ((route->rtm_flags & RTM_F_CLONED) != 0) return;
        // This header field has 8 bits. A table number above 255 comes in RTA_TABLE, which
        // overrides it below.
        unsigned table = route->rtm_table;
        std::vector<std::pair<std::string, int>> hops;  // gateway text, interface index
        int outInterface = 0;
        std::optional<std::string> gateway;
        int length = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
          if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= sizeof(std::uint32_t)) {
            std::uint32_t t;
            std::memcpy(&t, RTA_DATA(a), sizeof t);
            table = t;
          } else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
            std::memcpy(&outInterface, RTA_DATA(a), sizeof outInterface);
          } else if (a->rta_type == RTA_GATEWAY) {
            gateway = addressText(family, RTA_DATA(a));
          } else if (a->rta_type == RTA_MULTIPATH) {
            // A multipath route nests its next hops, each with its own interface and attributes,
            // so a default route over two gateways adds two entries.
            auto* hop = static_cast<rtnexthop*>(RTA_DATA(a));
            int left = static_cast<int>(RTA_PAYLOAD(a));
            while (RTNH_OK(hop, left)) {
              // The hop's fixed part is 8 bytes: a hop of 16 leaves 8, just enough for one IPv4
              // gateway attribute.
              int attributes = hop->rtnh_len - static_cast<int>(sizeof(rtnexthop));
              for (auto* b = RTNH_DATA(hop); RTA_OK(b, attributes); b = RTA_NEXT(b, attributes)) {
                if (b->rta_type == RTA_GATEWAY) hops.emplace_back(addressText(family, RTA_DATA(b)), hop->rtnh_ifindex);
              }
              // Must come before the step to the next hop: RTNH_NEXT does not touch the count, and
              // the length is read from the current hop.
              left -= RTNH_ALIGN(hop->rtnh_len);
              hop = RTNH_NEXT(hop);
            }
          }
        }
        // Checked after the loop, since the attributes may have replaced the table number.
        if (table != RT_TABLE_MAIN) return;
        // Waits for the loop's end because the interface may follow the gateway among the
        // attributes. A default route without a gateway adds nothing.
        if (gateway) hops.emplace_back(*gateway, outInterface);
        for (auto& [text, index] : hops) {
          // Such an address means something only together with its link: fe80::1 on en0 becomes
          // "fe80::1%en0", or "fe80::1%3" when index 3 has no known name.
          if (family == AF_INET6 && text.rfind("fe80:", 0) == 0) {
            auto it = links.find(index);
            text += "%" + (it != links.end() && !it->second.name.empty() ? it->second.name : std::to_string(index));
          }
          gateways.push_back({family, std::move(text)});
        }
      });
      if (e != 0) return std::unexpected(errorOf("cannot read the routes", e));
    }
    // update compares whole strings, so without a fixed order a mere reshuffle in the dump would
    // pass for a change.
    std::stable_sort(gateways.begin(), gateways.end(), [](const Gateway& a, const Gateway& b) {
      if (a.family != b.family) return a.family == AF_INET;
      return a.text < b.text;
    });

    std::string names;
    for (const auto& [index, link] : links) {
      if ((link.flags & IFF_LOOPBACK) != 0 || (link.flags & IFF_UP) == 0 || (link.flags & IFF_RUNNING) == 0) continue;
      if (!link.addressed) continue;
      if (!names.empty()) names += ",";
      names += link.name;
    }
    std::string via;
    for (const auto& g : gateways) {
      if (!via.empty()) via += ",";
      via += g.text;
    }
    // Gateways do not affect the first word. Both spaces stay when a field is empty: en0 with no
    // gateway gives "satisfied en0 ", and nothing at all gives "unsatisfied" with two spaces.
    return std::string(names.empty() ? "unsatisfied" : "satisfied") + " " + names + " " + via;
  }

  // Notices are counted as a sign of change and not parsed, so a burst costs one read of the path.
  void readable() {
    bool changed = false;
    std::vector<std::uint8_t> buffer(kBufferBytes);
    for (;;) {
      const ssize_t got = ::recv(events, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) {
        changed = true;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // ENOBUFS: notices were lost; read the whole path again anyway.
      if (got < 0 && errno == ENOBUFS) {
        changed = true;
        continue;
      }
      break;  // EAGAIN, or nothing more to read
    }
    if (changed) settle();
  }

  void settle() {
    // The first notice sets the time and later ones do not push it back: notices at 0, 50 and 150
    // ms give one update at 200 ms, and a steady stream cannot hold updates off.
    if (settling || cancelled) return;
    settling = true;
    queue.after(kSettle, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before update, which may return early; otherwise no later notice could schedule
      // another.
      self->settling = false;
      self->update();
    });
  }

  void update() {
    if (cancelled || !onPath) return;
    auto now = read();
    if (!now) return;  // the next change asks again
    if (last && *last == *now) return;
    last = *now;
    // The handler may call cancel, which empties onPath; the copy keeps the running function
    // alive.
    auto handler = onPath;
    handler(*now);
  }
};

std::expected<std::unique_ptr<PathMonitor>, NetError> PathMonitor::create(Queue& queue) {
  auto core = std::make_shared<Core>(queue);
  core->query = netlinkSocket(0, false);
  if (core->query < 0) return std::unexpected(errorOf("cannot open rtnetlink", errno));
  timeval wait{1, 0};  // a dump that does not answer in time is an error, not a hang
  ::setsockopt(core->query, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  core->events = netlinkSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE, true);
  if (core->events < 0) return std::unexpected(errorOf("cannot watch rtnetlink", errno));
  // More room for bursts makes lost notices (ENOBUFS) rarer. The result is not checked, as
  // readable copes with a loss.
  const int buffer = 1 << 20;
  ::setsockopt(core->events, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const int fd = core->events;
  // Core owns the source, so a strong pointer in its callback would be a cycle that keeps both
  // alive.
  std::weak_ptr<Core> weak = core;
  core->source = std::make_unique<ReadSource>(
      queue, fd,
      [weak] {
        if (auto self = weak.lock()) self->readable();
      },
      [fd] { ::close(fd); });
  return std::unique_ptr<PathMonitor>(new PathMonitor(std::move(core)));
}

PathMonitor::PathMonitor(std::shared_ptr<Core> core) : core_(std::move(core)) {}

PathMonitor::~PathMonitor() { cancel(); }

void PathMonitor::start(std::function<void(const std::string& summary)> onPath) {
  if (core_->started || core_->cancelled) return;
  core_->started = true;
  core_->onPath = std::move(onPath);
  // Watching begins before the first read is posted, so a change that this read misses still
  // brings a notice.
  core_->source->start();
  core_->queue.async([weak = std::weak_ptr(core_)] {
    if (auto self = weak.lock()) self->update();
  });
}

void PathMonitor::cancel() {
  if (core_->cancelled) return;
  // An update still waiting in the queue sees this flag and does nothing; dropping onPath also
  // frees what the handler captured.
  core_->cancelled = true;
  core_->onPath = nullptr;
  core_->source->cancel();
}

// Runs on the caller's thread and may block, both for the lock and for the kernel's answers.
std::expected<std::string, NetError> PathMonitor::summary() const { return core_->read(); }

}  // namespace qx::net
