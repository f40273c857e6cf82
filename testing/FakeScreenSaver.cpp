/*
 * Answers GetActive over sd-bus with a flag the test can flip at any time, and counts the calls.
 * The flag and the counter are atomic because handler and test may run on different threads.
 */
#include "testing/FakeScreenSaver.hpp"

#include <systemd/sd-bus.h>

#include <atomic>

#include "testing/SdBusThread.hpp"

namespace qx::testing {

struct FakeScreenSaver::State {
  std::atomic<bool> active{false};
  std::atomic<int> calls{0};
  // A plain bool is enough: it is written once, before bus_ exists, and only read afterwards.
  bool answer = true;

  static int onGetActive(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<State*>(userdata);
    ++self->calls;
    // Counted but left without a reply: 1 means handled, so the caller waits until its own
    // timeout.
    if (!self->answer) return 1;
    return sd_bus_reply_method_return(m, "b", self->active.load() ? 1 : 0);
  }
};

FakeScreenSaver::FakeScreenSaver(const std::string& busAddress, Options options) : state_(std::make_shared<State>()) {
  state_->active = options.active;
  state_->answer = options.answer;
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetActive", "", "b", &State::onGetActive, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  bus_ = std::make_unique<SdBusThread>(
      busAddress, "org.freedesktop.ScreenSaver",
      std::vector<SdBusThread::Object>{{"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", vtable, state_.get()}},
      "FakeScreenSaver");
}

FakeScreenSaver::~FakeScreenSaver() {
  // The handler holds a raw pointer to State, so the bus goes first.
  bus_.reset();
}

void FakeScreenSaver::setActive(bool active) { state_->active = active; }
int FakeScreenSaver::calls() const { return state_->calls.load(); }

}  // namespace qx::testing
