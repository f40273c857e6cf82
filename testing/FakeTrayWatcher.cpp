/*
 * Plays the StatusNotifierWatcher that tray items register with, and acts as a client towards
 * those items. Registrations arrive through an sd-bus handler and are appended to a list under a
 * mutex; registrations() hands out a copy. toolTip() and activate() do not touch that list: each
 * opens a connection of its own to the same bus address and calls the item by the bus name it is
 * given, usually a recorded sender.
 */
#include "testing/FakeTrayWatcher.hpp"

#include <systemd/sd-bus.h>

#include <mutex>

#include "testing/SdBusThread.hpp"

namespace qx::testing {

struct FakeTrayWatcher::State {
  mutable std::mutex mutex;
  // In order of arrival. An item that registers twice appears twice, and nothing removes entries.
  std::vector<Registration> registrations;

  static int onRegisterItem(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<State*>(userdata);
    const char* service = nullptr;
    const int r = sd_bus_message_read(m, "s", &service);
    if (r < 0) return r;
    const char* sender = sd_bus_message_get_sender(m);
    {
      std::lock_guard lock(self->mutex);
      // Recorded before the signal and the reply, so once an item's register call has returned,
      // registrations() contains it. The sender is kept apart from service because an item may
      // pass something other than its unique name.
      self->registrations.push_back({service, sender != nullptr ? sender : "", std::chrono::steady_clock::now()});
    }
    // Sent after the lock is released.
    sd_bus_emit_signal(sd_bus_message_get_bus(m), "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                       "StatusNotifierItemRegistered", "s", service);
    return sd_bus_reply_method_return(m, "");
  }
  // Accepts a host without recording it; the host property is true in any case.
  static int onRegisterHost(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
  // Tells items that a tray is present to show them; items may hold back or fall back to another
  // kind of icon when this is false.
  static int getTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }
  static int getVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
  }
  // Lists the service strings as the items passed them, without the senders. With no registrations
  // the reply is a valid empty array.
  static int getItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
    auto* self = static_cast<State*>(userdata);
    std::lock_guard lock(self->mutex);
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& registration : self->registrations) {
      if (r >= 0) r = sd_bus_message_append(reply, "s", registration.service.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
};

FakeTrayWatcher::FakeTrayWatcher(const std::string& busAddress)
    : address_(busAddress), state_(std::make_shared<State>()) {
  // Static because sd-bus refers to the table for as long as the object is registered.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &State::onRegisterItem, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", &State::onRegisterHost, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", &State::getTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ProtocolVersion", "i", &State::getVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", &State::getItems, 0, 0),
      SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
      SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
      SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
      SD_BUS_VTABLE_END,
  };
  bus_ = std::make_unique<SdBusThread>(
      busAddress, "org.kde.StatusNotifierWatcher",
      std::vector<SdBusThread::Object>{{"/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", vtable, state_.get()}},
      "FakeTrayWatcher");
}

FakeTrayWatcher::~FakeTrayWatcher() {
  // No handler may still be using State when state_ is released.
  bus_.reset();
}

std::vector<FakeTrayWatcher::Registration> FakeTrayWatcher::registrations() const {
  std::lock_guard lock(state_->mutex);
  return state_->registrations;
}

// Returns the title of the tooltip, not its body. A failed connection or call, or a property of
// another type, gives nullopt; an item with an empty title gives an empty string.
std::optional<std::string> FakeTrayWatcher::toolTip(const std::string& sender) const {
  SdBusClient client(address_);
  if (client.bus == nullptr) return std::nullopt;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Blocks until the item replies or the call times out, so the item's own bus handling must be
  // able to run meanwhile.
  int r = sd_bus_call_method(client.bus, sender.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                             "Get", &error, &reply, "ss", "org.kde.StatusNotifierItem", "ToolTip");
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  std::optional<std::string> text;
  const char* icon = nullptr;
  const char* title = nullptr;
  const char* body = nullptr;
  // Properties.Get wraps the value in a variant. Inside is a struct of icon name, icon images,
  // title and body, so ("", [], "Connected", "") yields "Connected".
  r = sd_bus_message_enter_container(reply, 'v', "(sa(iiay)ss)");
  if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_read(reply, "s", &icon);
  // The images are not needed, but the cursor has to pass them to reach the title.
  if (r >= 0) r = sd_bus_message_skip(reply, "a(iiay)");
  if (r >= 0) r = sd_bus_message_read(reply, "ss", &title, &body);
  // Copied before the unref below, since title points into the reply.
  if (r >= 0 && title != nullptr) text = title;
  sd_bus_message_unref(reply);
  return text;
}

// Clicks at position 0, 0. True means the item answered without an error, not that it has finished
// reacting.
bool FakeTrayWatcher::activate(const std::string& sender) const {
  SdBusClient client(address_);
  if (client.bus == nullptr) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(client.bus, sender.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   "Activate", &error, nullptr, "ii", 0, 0);
  sd_bus_error_free(&error);
  return r >= 0;
}

}  // namespace qx::testing
