#pragma once
// A private-bus service on a thread of its own: connects to the address, puts its objects there,
// takes its well-known name once they are in place, and serves until destroyed. post runs work on
// that thread (the loop wakes at least every 10 ms), for replies that wait.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_vtable;

namespace qx::testing {

class SdBusThread {
 public:
  // One interface at a path; its handlers get userdata.
  struct Object {
    std::string path;
    std::string interface;
    const sd_bus_vtable* vtable = nullptr;
    void* userdata = nullptr;
  };
  // Throws std::runtime_error, with who in the text, when the bus cannot be reached, an object
  // cannot be added or the name is taken.
  SdBusThread(std::string address, std::string name, std::vector<Object> objects, std::string who);
  ~SdBusThread();
  SdBusThread(const SdBusThread&) = delete;
  SdBusThread& operator=(const SdBusThread&) = delete;

  void post(std::function<void(sd_bus*)> fn);

 private:
  void run(std::function<void(std::string)> started);
  int setUp(sd_bus* bus);
  void releaseSlots();
  std::string address_;
  std::string name_;
  std::vector<Object> objects_;
  std::vector<sd_bus_slot*> slots_;  // written by the thread before it reports its start
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::function<void(sd_bus*)>> work_;
  std::thread thread_;
};

// A client connection of its own for one call from the test's thread.
struct SdBusClient {
  explicit SdBusClient(const std::string& address);
  ~SdBusClient();
  SdBusClient(const SdBusClient&) = delete;
  SdBusClient& operator=(const SdBusClient&) = delete;
  sd_bus* bus = nullptr;
};

}  // namespace qx::testing
