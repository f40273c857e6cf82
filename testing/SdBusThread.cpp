/*
 * Serves D-Bus objects from a background thread and gives a test its own client connection to call
 * them. The SdBusThread constructor starts run and blocks until setUp has succeeded or failed
 * there, so a constructed object can already be reached by its name. From then on only that thread
 * uses the connection; other threads hand it functions through post, under mutex_.
 */
#include "testing/SdBusThread.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <future>
#include <stdexcept>

namespace qx::testing {

SdBusThread::SdBusThread(std::string address, std::string name, std::vector<Object> objects, std::string who)
    : address_(std::move(address)), name_(std::move(name)), objects_(std::move(objects)) {
  std::promise<std::string> started;
  auto result = started.get_future();
  thread_ = std::thread([this, &started] { run([&started](std::string problem) { started.set_value(problem); }); });
  // No destructor runs after a throwing constructor, so both failure paths join and release the
  // slots here. The join also keeps started alive while the thread can still use it.
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    stopping_ = true;
    thread_.join();
    releaseSlots();
    throw std::runtime_error(who + ": no answer from the bus");
  }
  if (auto problem = result.get(); !problem.empty()) {
    thread_.join();
    releaseSlots();
    throw std::runtime_error(who + ": " + problem);
  }
}

SdBusThread::~SdBusThread() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  releaseSlots();
}

int SdBusThread::setUp(sd_bus* bus) {
  for (const auto& object : objects_) {
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_add_object_vtable(bus, &slot, object.path.c_str(), object.interface.c_str(), object.vtable,
                                           object.userdata);
    if (r < 0) return r;
    slots_.push_back(slot);
  }
  // Flags 0 neither queue for the name nor replace its owner, so a taken name comes back as a
  // negative errno.
  return sd_bus_request_name(bus, name_.c_str(), 0);
}

void SdBusThread::releaseSlots() {
  for (auto* slot : slots_) sd_bus_slot_unref(slot);
  slots_.clear();
}

void SdBusThread::post(std::function<void(sd_bus*)> fn) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(fn));
}

void SdBusThread::run(std::function<void(std::string)> started) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address_.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0) r = setUp(bus);
  if (r < 0) {
    started(std::strerror(-r));
    sd_bus_flush_close_unref(bus);
    return;
  }
  started({});
  while (!stopping_.load()) {
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0) break;
    std::vector<std::function<void(sd_bus*)>> work;
    {
      // Swapping the queue out lets the functions run unlocked, so one of them may call post
      // itself; what it adds runs on the next round.
      std::lock_guard lock(mutex_);
      work.swap(work_);
    }
    for (auto& fn : work) fn(bus);
    if (work.empty()) sd_bus_wait(bus, 10'000);
  }
  // Work left for replies goes before the connection.
  {
    std::lock_guard lock(mutex_);
    work_.clear();
  }
  sd_bus_flush_close_unref(bus);
}

SdBusClient::SdBusClient(const std::string& address) {
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  // A failed connect leaves bus null for the caller to check; nothing is thrown.
  if (r < 0) {
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
  }
}

SdBusClient::~SdBusClient() {
  if (bus != nullptr) sd_bus_flush_close_unref(bus);
}

}  // namespace qx::testing
