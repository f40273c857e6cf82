#include "platform/power/SleepInhibitor.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

namespace qx::power {
namespace {

struct BusFree {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageFree {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};

std::unexpected<PowerError> fail(std::string what, int negativeErrno, const sd_bus_error* error = nullptr) {
  if (error != nullptr && sd_bus_error_is_set(error)) {
    what += ": ";
    what += error->message ? error->message : error->name;
  } else if (negativeErrno < 0) {
    what += ": ";
    what += std::strerror(-negativeErrno);
  }
  return std::unexpected(PowerError{std::move(what)});
}

}  // namespace

std::expected<std::unique_ptr<SleepInhibitor>, PowerError> SleepInhibitor::hold(std::string_view who,
                                                                                std::string_view why,
                                                                                std::optional<std::string> busAddress) {
  sd_bus* raw = nullptr;
  int r = 0;
  if (busAddress) {
    r = sd_bus_new(&raw);
    if (r >= 0) {
      std::unique_ptr<sd_bus, BusFree> guard(raw);
      if ((r = sd_bus_set_address(raw, busAddress->c_str())) < 0 || (r = sd_bus_set_bus_client(raw, 1)) < 0 ||
          (r = sd_bus_start(raw)) < 0) {
        return fail("cannot reach the system bus", r);
      }
      guard.release();
    }
  } else {
    r = sd_bus_open_system(&raw);
  }
  if (r < 0) return fail("cannot reach the system bus", r);
  std::unique_ptr<sd_bus, BusFree> bus(raw);

  sd_bus_message* rawCall = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
  if (r < 0) return fail("cannot ask logind", r);
  std::unique_ptr<sd_bus_message, MessageFree> call(rawCall);
  const std::string whoText(who), whyText(why);
  r = sd_bus_message_append(call.get(), "ssss", "sleep:idle", whoText.c_str(), whyText.c_str(), "block");
  if (r < 0) return fail("cannot ask logind", r);

  sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, without its C compound literal
  sd_bus_message* rawReply = nullptr;
  r = sd_bus_call(bus.get(), call.get(), std::uint64_t{callTimeoutMs} * 1000, &error, &rawReply);
  std::unique_ptr<sd_bus_message, MessageFree> reply(rawReply);
  if (r < 0) {
    auto failure = fail("logind refused the inhibitor", r, &error);
    sd_bus_error_free(&error);
    return failure;
  }
  int fd = -1;
  r = sd_bus_message_read(reply.get(), "h", &fd);
  if (r < 0) return fail("logind gave no inhibitor", r);
  // The reply owns fd: keep a copy of our own before it is freed.
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (held < 0) return fail("cannot keep the inhibitor", -errno);
  return std::unique_ptr<SleepInhibitor>(new SleepInhibitor(held));
}

SleepInhibitor::~SleepInhibitor() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qx::power
