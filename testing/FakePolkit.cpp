/*
 * Answers CheckAuthorization over sd-bus with whichever Answer the test has set, and keeps a
 * record of what was asked. Each call is decoded into a Call, stored under the mutex together with
 * the reading of the current answer, then replied to outside the lock. With Answer::never the
 * message itself is kept in waiting until CancelCheckAuthorization names its id or the object is
 * destroyed. The handlers get State as a raw pointer, so bus_ has to go before state_.
 */
#include "testing/FakePolkit.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <map>
#include <mutex>

#include "testing/SdBusThread.hpp"

namespace qx::testing {

// Shared by the D-Bus handlers and the test's own calls, which may run on different threads; mutex
// guards every field.
struct FakePolkit::State {
  mutable std::mutex mutex;
  Answer answer = Answer::authorized;
  std::vector<Call> calls;
  std::vector<std::string> cancelled;
  // Unanswered calls by cancellation id. Each entry owns one reference to its message, dropped by
  // onCancel or by the destructor.
  std::map<std::string, sd_bus_message*> waiting;

  // Reads the subject (sa{sv}) and leaves the cursor just after it, where the action id follows.
  // For kind "system-bus-name" with {"name": ":1.5"}, subjectName becomes ":1.5"; other keys are
  // skipped along with their variant.
  static int readSubject(sd_bus_message* m, Call& call) {
    int r = sd_bus_message_enter_container(m, 'r', "sa{sv}");
    if (r < 0) return r;
    const char* kind = nullptr;
    if ((r = sd_bus_message_read(m, "s", &kind)) < 0) return r;
    call.subjectKind = kind;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    // Returns 0 at the end of the array and a negative value on failure, hence the check after the
    // loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
      if (std::strcmp(key, "name") == 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "v", "s", &name)) < 0) return r;
        call.subjectName = name;
      } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
        return r;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    // Two containers are still open here: the array, then the struct.
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return sd_bus_message_exit_container(m);
  }

  // Builds (bba{ss}) with an empty details map. After a failure the later steps are passed over,
  // and the unref accepts a null reply.
  static int replyResult(sd_bus_message* m, bool authorized, bool challenge) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "bba{ss}");
    if (r >= 0) r = sd_bus_message_append(reply, "bb", authorized ? 1 : 0, challenge ? 1 : 0);
    if (r >= 0) r = sd_bus_message_append(reply, "a{ss}", 0);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // A null bus means the one the message belongs to.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int onCheck(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<State*>(userdata);
    Call call;
    int r = readSubject(m, call);
    const char* action = nullptr;
    if (r >= 0) r = sd_bus_message_read(m, "s", &action);
    // The details are not recorded, but must be skipped to reach the flags and the cancellation
    // id.
    if (r >= 0) r = sd_bus_message_skip(m, "a{ss}");
    std::uint32_t flags = 0;
    const char* cancel = nullptr;
    if (r >= 0) r = sd_bus_message_read(m, "us", &flags, &cancel);
    if (r < 0) return r;
    // The strings read so far point into the message, so they are copied into the Call, which
    // outlives it.
    call.action = action;
    call.flags = flags;
    call.cancellationID = cancel;
    if (const char* sender = sd_bus_message_get_sender(m)) call.sender = sender;
    Answer answer;
    {
      std::lock_guard lock(self->mutex);
      self->calls.push_back(call);
      answer = self->answer;
      // Stored under the same lock that records the call, so a test that sees the call in calls()
      // can count on a cancel finding it.
      if (answer == Answer::never) self->waiting[call.cancellationID] = sd_bus_message_ref(m);
    }
    switch (answer) {
      case Answer::authorized:
        return replyResult(m, true, false) < 0 ? -EIO : 1;
      case Answer::notAuthorized:
        return replyResult(m, false, false) < 0 ? -EIO : 1;
      case Answer::challenge:
        return replyResult(m, false, true) < 0 ? -EIO : 1;
      case Answer::cancelled:
        // sd_bus_error_set returns a negative errno, on which sd-bus sends the filled error as the
        // reply.
        return sd_bus_error_set(error, "org.freedesktop.PolicyKit1.Error.Cancelled", "cancelled");
      case Answer::failed:
        return sd_bus_error_set(error, "org.freedesktop.PolicyKit1.Error.Failed", "failed");
      case Answer::never:
        // A positive result marks the message as handled, so sd-bus sends no reply of its own and
        // the caller goes on waiting.
        return 1;
    }
    return 1;
  }

  static int onCancel(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<State*>(userdata);
    const char* id = nullptr;
    const int r = sd_bus_message_read(m, "s", &id);
    if (r < 0) return r;
    sd_bus_message* waiting = nullptr;
    {
      std::lock_guard lock(self->mutex);
      // An id that matches no waiting call is recorded as well, and still gets the empty success
      // reply below.
      self->cancelled.emplace_back(id);
      if (auto it = self->waiting.find(id); it != self->waiting.end()) {
        waiting = it->second;
        self->waiting.erase(it);
      }
    }
    // The waiting CheckAuthorization gets its Cancelled error before the cancel call itself is
    // answered.
    if (waiting != nullptr) {
      sd_bus_error e = SD_BUS_ERROR_MAKE_CONST("org.freedesktop.PolicyKit1.Error.Cancelled", "cancelled");
      sd_bus_reply_method_error(waiting, &e);
      sd_bus_message_unref(waiting);
    }
    return sd_bus_reply_method_return(m, "");
  }
};

FakePolkit::FakePolkit(const std::string& busAddress, Answer answer) : state_(std::make_shared<State>()) {
  // No lock is needed, as no handler can run before bus_ exists.
  state_->answer = answer;
  // Static because sd-bus keeps a pointer to the table instead of copying it. The UNPRIVILEGED
  // flag lets callers without special capabilities use the methods.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", &State::onCheck, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("CancelCheckAuthorization", "s", "", &State::onCancel, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  bus_ = std::make_unique<SdBusThread>(busAddress, "org.freedesktop.PolicyKit1",
                                       std::vector<SdBusThread::Object>{{"/org/freedesktop/PolicyKit1/Authority",
                                                                         "org.freedesktop.PolicyKit1.Authority",
                                                                         vtable, state_.get()}},
                                       "FakePolkit");
}

FakePolkit::~FakePolkit() {
  // The loop below takes no lock, so the handlers that change waiting must be gone first.
  bus_.reset();
  for (auto& [id, m] : state_->waiting) sd_bus_message_unref(m);
}

// Affects calls that arrive from now on; those already waiting stay unanswered.
void FakePolkit::setAnswer(Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answer = answer;
}

std::vector<FakePolkit::Call> FakePolkit::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<std::string> FakePolkit::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

}  // namespace qx::testing
