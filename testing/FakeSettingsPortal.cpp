/*
 * Serves settings from a map keyed by namespace and key, which the test fills through preset() or
 * set(). Read and ReadOne share one handler and differ only in how deeply the value is wrapped.
 * The map is guarded by a mutex because handlers and test may run on different threads, while the
 * signal of set() is posted to the bus object rather than sent by the caller.
 */
#include "testing/FakeSettingsPortal.hpp"

#include <systemd/sd-bus.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "testing/SdBusThread.hpp"

namespace qx::testing {

namespace {
constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

// Appends value as one variant.
int appendVariant(sd_bus_message* m, const FakeSettingsPortal::Value& value) {
  // The D-Bus type follows the alternative held: "u", "b" or "s". Clients check this type, so a
  // test must store a std::uint32_t where the setting is an unsigned number.
  if (const auto* u = std::get_if<std::uint32_t>(&value)) return sd_bus_message_append(m, "v", "u", *u);
  // sd-bus takes a boolean as an int in its variable arguments.
  if (const auto* b = std::get_if<bool>(&value)) return sd_bus_message_append(m, "v", "b", *b ? 1 : 0);
  return sd_bus_message_append(m, "v", "s", std::get<std::string>(value).c_str());
}
}  // namespace

struct FakeSettingsPortal::State {
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Value> values;
  std::atomic<int> reads{0};

  // Looks up (namespace, key) and replies with the value. For a stored 1 of type std::uint32_t,
  // nested gives variant(variant(uint32 1)) and otherwise variant(uint32 1).
  static int answer(sd_bus_message* m, void* userdata, sd_bus_error* error, bool nested) {
    auto* self = static_cast<State*>(userdata);
    // Counted before the lookup, so requests for unknown keys show up in reads() too.
    ++self->reads;
    const char* ns = nullptr;
    const char* key = nullptr;
    int r = sd_bus_message_read(m, "ss", &ns, &key);
    if (r < 0) return r;
    Value value;
    {
      std::lock_guard lock(self->mutex);
      auto it = self->values.find({ns, key});
      if (it == self->values.end())
        return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      // Copied so that the reply is built and sent without holding the lock.
      value = it->second;
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    // Opens the outer variant; appendVariant then adds the inner one, which is the whole reply
    // when nested is false.
    if (r >= 0 && nested) r = sd_bus_message_open_container(reply, 'v', "v");
    if (r >= 0) r = appendVariant(reply, value);
    if (r >= 0 && nested) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    // sd_bus_send may return 0 or more; 1 states plainly that the message was handled.
    return r < 0 ? r : 1;
  }
  static int onRead(sd_bus_message* m, void* userdata, sd_bus_error* error) { return answer(m, userdata, error, true); }
  static int onReadOne(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return answer(m, userdata, error, false);
  }
};

FakeSettingsPortal::FakeSettingsPortal(const std::string& busAddress) : state_(std::make_shared<State>()) {
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Read", "ss", "v", &State::onRead, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ReadOne", "ss", "v", &State::onReadOne, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("SettingChanged", "ssv", 0),
      SD_BUS_VTABLE_END,
  };
  bus_ = std::make_unique<SdBusThread>(busAddress, kService,
                                       std::vector<SdBusThread::Object>{{kPath, kInterface, vtable, state_.get()}},
                                       "FakeSettingsPortal");
}

FakeSettingsPortal::~FakeSettingsPortal() {
  // Ends the handlers' use of the raw State pointer before state_ is released.
  bus_.reset();
}

// Replaces an earlier value for the same key, even one of another type.
void FakeSettingsPortal::preset(const std::string& nameSpace, const std::string& key, Value value) {
  std::lock_guard lock(state_->mutex);
  state_->values[{nameSpace, key}] = std::move(value);
}

void FakeSettingsPortal::set(const std::string& nameSpace, const std::string& key, Value value) {
  // Stored before the signal goes out, so a client that reads again on SettingChanged already gets
  // the new value.
  preset(nameSpace, key, value);
  // The lambda holds its own copies and so does not depend on the caller's arguments still
  // existing when it runs.
  bus_->post([nameSpace, key, value](sd_bus* bus) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus, &m, kPath, kInterface, "SettingChanged");
    if (r >= 0) r = sd_bus_message_append(m, "ss", nameSpace.c_str(), key.c_str());
    // One variant only, as in ReadOne: the signal's signature is ssv, without the extra level of
    // Read.
    if (r >= 0) r = appendVariant(m, value);
    if (r >= 0) sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
  });
}

int FakeSettingsPortal::reads() const { return state_->reads.load(); }

}  // namespace qx::testing
