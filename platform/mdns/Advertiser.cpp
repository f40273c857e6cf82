/*
 * Keeps one service announced through the Avahi daemon, across name collisions and daemon
 * restarts. The wanted service is stored first and added to an entry group once the client is
 * running; client and group callbacks then drive the rest, such as renaming after a collision or
 * reconnecting after a disconnect. Both callbacks and the public methods work on the same unlocked
 * state, so they have to run on the one queue. The confirmed name is set when the group is
 * established and cleared when the announcement is reset or lost.
 */
#include "platform/mdns/Advertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include "platform/dispatch/Queue.hpp"
#include "platform/mdns/AsioAvahiPoll.hpp"

namespace qx::mdns {

struct Advertiser::Impl {
  Queue& queue;
  ErrorHandler onError;
  AsioAvahiPoll poll;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::optional<Service> service;
  std::string name;  // the name being published, after renames
  std::optional<std::string> established;
  // Held through weak_ptr by posted work: once this object is gone the pointer has expired, and
  // the work must not touch it.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // for work posted to the queue

  // Connects in the body, after the members are initialised, because creating the client can
  // already call clientChanged.
  Impl(Queue& q, ErrorHandler e) : queue(q), onError(std::move(e)), poll(q) { connect(); }

  ~Impl() {
    // Freeing the client frees its groups, which withdraws them.
    if (client != nullptr) avahi_client_free(client);
  }

  void report(const std::string& what, int error) {
    if (onError) onError(what + ": " + avahi_strerror(error));
  }

  void connect() {
    int error = 0;
    // NO_FAIL: without a daemon the client waits for one instead of failing.
    client = avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, &Impl::clientChanged, this, &error);
    if (client == nullptr) report("cannot reach the local-network announcer", error);
  }

  // Uses the client passed in rather than self->client, which is still null when this is called
  // from inside avahi_client_new.
  static void clientChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        self->add(c);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon's host name changes: it re-announces once running again.
        if (self->group != nullptr) avahi_entry_group_reset(self->group);
        self->established.reset();
        break;
      case AVAHI_CLIENT_FAILURE: {
        const int error = avahi_client_errno(c);
        self->group = nullptr;  // freed with the client
        self->established.reset();
        if (error == AVAHI_ERR_DISCONNECTED) {
          // The daemon went away: a new client waits for it to come back. This runs inside
          // the old client, so it is freed on the next turn of the queue.
          self->queue.async([alive = std::weak_ptr<bool>(self->alive), self, c] {
            // The order counts: self may be looked at only if alive has not expired. The second
            // test stops a repeated failure of the same client from freeing it twice.
            if (alive.expired() || self->client != c) return;
            avahi_client_free(c);
            self->client = nullptr;
            self->connect();
          });
        } else {
          self->report("the local-network announcer failed", error);
        }
        break;
      }
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }

  static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    // Ignores calls for a group that is not the current one, including those made before
    // avahi_entry_group_new has returned.
    if (g != self->group) return;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->established = self->name;
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        // The name changes first, then the group is emptied, since add() would return early on a
        // group that still has entries.
        self->rename();
        avahi_entry_group_reset(g);
        self->add(avahi_entry_group_get_client(g));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->report("the announcement failed", avahi_client_errno(avahi_entry_group_get_client(g)));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  void rename() {
    char* next = avahi_alternative_service_name(name.c_str());
    // Cut again because an alternative adds a suffix, and a name must stay within 63 bytes.
    // cutName copies, so next can be freed afterwards.
    name = cutName(next);
    avahi_free(next);
  }

  // Does nothing unless there is a service and a running client, so publish() may call it at any
  // time; the RUNNING callback calls it again later.
  void add(AvahiClient* c) {
    if (!service || c == nullptr || avahi_client_get_state(c) != AVAHI_CLIENT_S_RUNNING) return;
    if (group == nullptr) {
      group = avahi_entry_group_new(c, &Impl::groupChanged, this);
      if (group == nullptr) {
        report("cannot announce", avahi_client_errno(c));
        return;
      }
    }
    if (!avahi_entry_group_is_empty(group)) return;
    AvahiStringList* txt = nullptr;
    // avahi_string_list_add puts the new entry in front, so walking backwards keeps the given
    // order: adding "b" and then "a" gives a, b.
    for (auto it = service->txt.rbegin(); it != service->txt.rend(); ++it) txt = avahi_string_list_add(txt, it->c_str());
    // A name taken by this daemon's own services gives a collision at once.
    for (int attempt = 0; attempt < 32; ++attempt) {
      const int r = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                         static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                         service->type.c_str(), nullptr, nullptr, service->port, txt);
      if (r == AVAHI_ERR_COLLISION) {
        rename();
        continue;
      }
      if (r < 0) {
        report("cannot announce", r);
        break;
      }
      // Committing just starts the registration. The name counts as established when groupChanged
      // hears so, and a collision found on the network arrives there too.
      if (const int committed = avahi_entry_group_commit(group); committed < 0) report("cannot announce", committed);
      break;
    }
    // Freed after the loop because each retry passes the same list again.
    avahi_string_list_free(txt);
  }

  void withdraw() {
    // Forgetting the service keeps a later RUNNING callback from announcing it again.
    service.reset();
    established.reset();
    if (group != nullptr) {
      avahi_entry_group_free(group);
      group = nullptr;
    }
  }
};

Advertiser::Advertiser(Queue& queue, ErrorHandler onError)
    : impl_(std::make_unique<Impl>(queue, std::move(onError))) {}

// Defined here, where Impl is a complete type, as unique_ptr needs for deleting it.
Advertiser::~Advertiser() = default;

void Advertiser::publish(Service service) {
  // Withdrawing first frees the old group, so add() starts with an empty one. The name must be
  // read before service is moved from.
  impl_->withdraw();
  impl_->name = cutName(service.name);
  impl_->service = std::move(service);
  impl_->add(impl_->client);
}

void Advertiser::withdraw() { impl_->withdraw(); }

std::optional<std::string> Advertiser::establishedName() const { return impl_->established; }

std::string Advertiser::cutName(std::string_view name, std::size_t maxBytes) {
  // Past this line the name is longer than maxBytes, so name[end] below is a valid index. With 62
  // letters and a two-byte character, end goes from 63 to 62, and the whole character is dropped.
  if (name.size() <= maxBytes) return std::string(name);
  std::size_t end = maxBytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

}  // namespace qx::mdns
