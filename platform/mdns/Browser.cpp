/*
 * Browses for one service type through the Avahi client library and reports the resolved services
 * as whole sets. start opens the client and the browser; browseChanged keeps one entry and
 * resolver per answer, resolved stores its result, and changed posts one flush that picks a result
 * per service for the handlers. Avahi's callbacks never call a handler directly: ready, results
 * and failures go through post, which drops the work once the browser has ended or is gone. All
 * state belongs to the queue's thread and has no lock.
 */
#include "platform/mdns/Browser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <map>
#include <optional>
#include <tuple>

#include "platform/dispatch/Queue.hpp"
#include "platform/mdns/AsioAvahiPoll.hpp"

namespace qx::mdns {
namespace {

// One browse answer: interface, protocol, name, type, domain.
using Key = std::tuple<int, int, std::string, std::string, std::string>;
// One service: name, type, domain.
using Service = std::tuple<std::string, std::string, std::string>;

// Link-local means fe80::/10: first byte 0xfe and top two bits of the second equal to 10, so fe80
// to febf match and fec0 does not. Such an address needs its interface to be usable: fe80::1 on
// eth0 becomes "fe80::1%eth0", or "fe80::1%2" if index 2 has no name any more.
std::string addressText(const AvahiAddress& address, AvahiIfIndex interface) {
  char text[AVAHI_ADDRESS_STR_MAX] = {};
  avahi_address_snprint(text, sizeof text, &address);
  std::string out = text;
  if (address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe &&
      (address.data.ipv6.address[1] & 0xc0) == 0x80) {
    char name[IF_NAMESIZE] = {};
    out += "%";
    out += ::if_indextoname(static_cast<unsigned>(interface), name) != nullptr ? std::string(name)
                                                                              : std::to_string(interface);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> entries(AvahiStringList* txt) {
  std::vector<std::pair<std::string, std::string>> out;
  for (AvahiStringList* l = txt; l != nullptr; l = avahi_string_list_get_next(l)) {
    // Built with the explicit size, because a TXT entry may contain zero bytes.
    const std::string entry(reinterpret_cast<const char*>(avahi_string_list_get_text(l)), avahi_string_list_get_size(l));
    // Only the first "=" splits: "a=b=c" gives "a" and "b=c", "=x" gives an empty key and "x".
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      out.emplace_back(entry, std::string());
    } else {
      out.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }
  return out;
}

}  // namespace

struct Browser::Impl {
  struct Entry {
    // Null once resolving has failed; the entry then stays, and a new announcement starts another
    // resolver.
    AvahiServiceResolver* resolver = nullptr;
    // Empty until the resolver answers; flush skips such entries.
    std::optional<Result> result;
  };

  Queue& queue;
  Options options;
  // The client uses this poll, so it must be freed first: ~Impl calls release() in its body,
  // before the members are destroyed.
  AsioAvahiPoll poll;
  AvahiClient* client = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  std::map<Key, Entry> found;
  Handlers handlers;
  bool started = false;
  bool ended = false;  // cancelled or failed
  bool readySent = false;
  bool flushPosted = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // for work posted to the queue

  Impl(Queue& q, Options o) : queue(q), options(std::move(o)), poll(q) {}
  ~Impl() { release(); }

  // Freeing the client frees its browser and resolvers.
  void release() {
    // Entries in found still hold resolver pointers after this call, but the client has freed
    // those, so the map is only cleared.
    if (client != nullptr) avahi_client_free(client);
    client = nullptr;
    browser = nullptr;
    found.clear();
  }

  // Runs fn on a later turn of the queue, unless the browser is gone or ended by then.
  template <class F>
  void post(F fn) {
    queue.async([weak = std::weak_ptr<bool>(alive), this, fn = std::move(fn)]() mutable {
      // The order matters: ended is a member and may be read only once alive shows that this
      // object still exists.
      if (weak.expired() || ended) return;
      fn();
    });
  }

  void start(Handlers h) {
    // A cancel() before start() wins too, since ended is already set.
    if (started || ended) return;
    started = true;
    handlers = std::move(h);
    if (options.loopbackOnly) return;
    int error = 0;
    // Without NO_FAIL a missing daemon is an error at once.
    client = avahi_client_new(poll.api(), static_cast<AvahiClientFlags>(0), &Impl::clientChanged, this, &error);
    if (client == nullptr) {
      failLater(std::string("cannot reach the local-network daemon: ") + avahi_strerror(error));
      return;
    }
    // Any interface and protocol, and the default domain (null). One service can therefore be
    // announced several times, which is why found is keyed by interface and protocol as well.
    browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, options.type.c_str(), nullptr,
                                        static_cast<AvahiLookupFlags>(0), &Impl::browseChanged, this);
    if (browser == nullptr) {
      failLater(std::string("cannot browse the local network: ") + avahi_strerror(avahi_client_errno(client)));
    }
  }

  void cancel() {
    if (ended) return;
    ended = true;
    // Drops what the handlers captured. Callers below run a copy of a handler, because cancel()
    // may be called from inside it.
    handlers = {};
    release();
  }

  // Avahi calls in here from inside its own objects: the end runs on the next turn.
  void failLater(std::string reason) {
    post([this, reason = std::move(reason)] {
      // ended makes post drop whatever is still queued, so if the client and the browser both
      // report a failure, only the first reaches the handler. The handler is called last, from a
      // local, when everything is already released.
      ended = true;
      auto failed = std::move(handlers.failed);
      handlers = {};
      release();
      if (failed) failed(reason);
    });
  }

  void readyLater() {
    post([this] { sendReady(); });
  }

  // Reached from the end of the first browse round or from the first non-empty set, whichever
  // comes first. The flag is set before the call, so the other path does nothing.
  void sendReady() {
    if (readySent) return;
    readySent = true;
    if (auto ready = handlers.ready) ready();
  }

  // Gathers changes: several answers resolved before the posted turn runs lead to one flush.
  void changed() {
    if (flushPosted) return;
    flushPosted = true;
    post([this] {
      // Cleared before the flush, so a change during or after it posts a new one.
      flushPosted = false;
      flush();
    });
  }

  void flush() {
    // Holds pointers into found, which stay valid because found does not change until the chosen
    // results are copied below.
    std::map<Service, const Result*> best;
    for (const auto& [key, entry] : found) {
      if (!entry.result) continue;
      const Result& r = *entry.result;
      auto [it, added] = best.try_emplace(Service{r.name, r.type, r.domain}, &r);
      if (added) continue;
      const Result& held = *it->second;
      // false sorts before true, so IPv4 wins whatever its index. If IPv6 on interface 2 is held,
      // IPv4 on 5 replaces it, as (0,5) < (1,2); IPv4 on 3 then replaces that.
      if (std::tuple(r.ipv6, r.interfaceIndex) < std::tuple(held.ipv6, held.interfaceIndex)) it->second = &r;
    }
    std::vector<Result> set;
    set.reserve(best.size());
    for (const auto& [service, r] : best) set.push_back(*r);
    // An empty set does not trigger ready, but results still receives it, which is how the loss of
    // the last service is told.
    if (!set.empty()) sendReady();
    // The ready handler may have called cancel().
    if (ended) return;
    if (auto results = handlers.results) results(set);
  }

  static void clientChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    // Other client states need no action here.
    if (state != AVAHI_CLIENT_FAILURE) return;
    const int error = avahi_client_errno(c);
    self->failLater(error == AVAHI_ERR_DISCONNECTED ? std::string("the local-network daemon went away")
                                                    : std::string("the local-network daemon failed: ") + avahi_strerror(error));
  }

  static void browseChanged(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol,
                            AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                            AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        Entry& entry = self->found[Key{interface, protocol, name, type, domain}];
        // A repeated announcement keeps the resolver that is already running.
        if (entry.resolver != nullptr) return;
        // The resolver keeps watching: a changed TXT record or address is found again.
        entry.resolver = avahi_service_resolver_new(avahi_service_browser_get_client(b), interface, protocol, name,
                                                    type, domain, protocol, static_cast<AvahiLookupFlags>(0),
                                                    &Impl::resolved, self);
        return;
      }
      case AVAHI_BROWSER_REMOVE: {
        auto it = self->found.find(Key{interface, protocol, name, type, domain});
        if (it == self->found.end()) return;
        // Freed before the entry goes, so it cannot go on calling resolved for an answer that was
        // removed. Without a result nothing was ever shown, and no flush is needed.
        if (it->second.resolver != nullptr) avahi_service_resolver_free(it->second.resolver);
        const bool hadResult = it->second.result.has_value();
        self->found.erase(it);
        if (hadResult) self->changed();
        return;
      }
      case AVAHI_BROWSER_ALL_FOR_NOW:
        self->readyLater();
        return;
      case AVAHI_BROWSER_FAILURE:
        self->failLater(std::string("browsing the local network failed: ") +
                        avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(b))));
        return;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        return;
    }
  }

  static void resolved(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                       const char* hostName, const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                       AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    auto it = self->found.find(Key{interface, protocol, name, type, domain});
    // Acts only on the resolver its entry holds now, so an event from another one cannot alter the
    // entry.
    if (it == self->found.end() || it->second.resolver != r) return;
    Entry& entry = it->second;
    if (event != AVAHI_RESOLVER_FOUND || address == nullptr) {
      // This answer cannot be resolved now; it comes back when it is announced again.
      avahi_service_resolver_free(r);
      // Null lets the next announcement start a new resolver in browseChanged.
      entry.resolver = nullptr;
      if (entry.result) {
        entry.result.reset();
        self->changed();
      }
      return;
    }
    Result result;
    result.name = name;
    result.type = type;
    result.domain = domain;
    result.hostName = hostName != nullptr ? hostName : "";
    result.address = addressText(*address, interface);
    result.port = port;
    result.interfaceIndex = interface;
    result.ipv6 = address->proto == AVAHI_PROTO_INET6;
    result.txt = entries(txt);
    // The same data announced again causes no flush. An empty optional never equals a result, so
    // the first answer passes.
    if (entry.result == result) return;
    entry.result = std::move(result);
    self->changed();
  }
};

Browser::Browser(Queue& queue, Options options) : impl_(std::make_unique<Impl>(queue, std::move(options))) {}

// Defined here, where Impl is complete, as unique_ptr needs for deleting it.
Browser::~Browser() = default;

void Browser::start(Handlers handlers) { impl_->start(std::move(handlers)); }

void Browser::cancel() { impl_->cancel(); }

}  // namespace qx::mdns
