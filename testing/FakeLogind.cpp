#include "testing/FakeLogind.hpp"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "testing/SdBusThread.hpp"

namespace qx::testing {

struct FakeLogind::Impl {
  Options options;
  std::unique_ptr<SdBusThread> bus;  // reset first: its thread calls the handlers below
  mutable std::mutex lock;
  std::vector<Call> calls;
  std::vector<int> readEnds;  // one per answered call
  std::vector<Session> sessions;  // under lock

  static int findSession(Impl* self, sd_bus_message* m, sd_bus_error* error, const std::string& id, bool byPid,
                         std::uint32_t pid) {
    if (!self->options.answer) return 1;
    std::string found;
    {
      std::lock_guard guard(self->lock);
      for (const auto& session : self->sessions) {
        if (byPid ? session.pid == pid : session.id == id) found = session.id;
      }
    }
    if (found.empty()) {
      if (byPid) return sd_bus_error_set(error, "org.freedesktop.login1.NoSessionForPID", "no session for this PID");
      return sd_bus_error_set(error, "org.freedesktop.login1.NoSuchSession", "no session with this id");
    }
    return sd_bus_reply_method_return(m, "o", sessionPath(found).c_str());
  }
  static int onGetSession(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const char* id = nullptr;
    const int r = sd_bus_message_read(m, "s", &id);
    if (r < 0) return r;
    return findSession(static_cast<Impl*>(userdata), m, error, id, false, 0);
  }
  static int onGetSessionByPID(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::uint32_t pid = 0;
    const int r = sd_bus_message_read(m, "u", &pid);
    if (r < 0) return r;
    return findSession(static_cast<Impl*>(userdata), m, error, {}, true, pid);
  }
  struct SessionObject {
    Impl* impl;
    std::string id;
  };
  std::vector<std::unique_ptr<SessionObject>> objects;
  static int getLockedHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                           sd_bus_error*) {
    auto* object = static_cast<SessionObject*>(userdata);
    int locked = 0;
    {
      std::lock_guard guard(object->impl->lock);
      for (const auto& session : object->impl->sessions) {
        if (session.id == object->id) locked = session.locked ? 1 : 0;
      }
    }
    return sd_bus_message_append(reply, "b", locked);
  }

  static int onInhibit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    const int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    {
      std::lock_guard guard(self->lock);
      self->calls.push_back(Call{what, who, why, mode});
    }
    if (!self->options.answer) return 1;  // the caller waits for a reply that never comes
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
      // Filed before the reply leaves, so a caller that has its answer finds the read end.
      std::lock_guard guard(self->lock);
      self->readEnds.push_back(ends[0]);
    }
    const int sent = sd_bus_reply_method_return(m, "h", ends[1]);  // sends a duplicate
    ::close(ends[1]);
    return sent;
  }
};

FakeLogind::FakeLogind(const std::string& busAddress, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->sessions = options.sessions;
  static const sd_bus_vtable manager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &Impl::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetSession", "s", "o", &Impl::onGetSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetSessionByPID", "u", "o", &Impl::onGetSessionByPID, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable session[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("LockedHint", "b", &Impl::getLockedHint, 0, 0),
      SD_BUS_VTABLE_END,
  };
  std::vector<SdBusThread::Object> objects{
      {"/org/freedesktop/login1", "org.freedesktop.login1.Manager", manager, impl_.get()}};
  for (const auto& s : options.sessions) {
    impl_->objects.push_back(std::make_unique<Impl::SessionObject>(Impl::SessionObject{impl_.get(), s.id}));
    objects.push_back({sessionPath(s.id), "org.freedesktop.login1.Session", session, impl_->objects.back().get()});
  }
  impl_->bus = std::make_unique<SdBusThread>(busAddress, "org.freedesktop.login1", std::move(objects), "FakeLogind");
}

FakeLogind::~FakeLogind() {
  impl_->bus.reset();
  for (const int fd : impl_->readEnds) ::close(fd);
}

std::string FakeLogind::sessionPath(const std::string& id) { return "/org/freedesktop/login1/session/" + id; }

void FakeLogind::setLocked(const std::string& id, bool locked) {
  std::lock_guard guard(impl_->lock);
  for (auto& session : impl_->sessions) {
    if (session.id == id) session.locked = locked;
  }
}

std::vector<FakeLogind::Call> FakeLogind::calls() const {
  std::lock_guard guard(impl_->lock);
  return impl_->calls;
}

bool FakeLogind::released(std::size_t index, std::chrono::milliseconds timeout) const {
  int fd = -1;
  {
    std::lock_guard guard(impl_->lock);
    if (index >= impl_->readEnds.size()) return false;
    fd = impl_->readEnds[index];
  }
  // The pipe never carries data: readable means every write end is closed (EOF).
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready == 1) {
      char byte;
      return ::read(fd, &byte, 1) == 0;
    }
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace qx::testing
