#pragma once
// A private-bus service on a thread of its own: connects to the address, lets setup add its
// objects and names there, and serves until destroyed. post runs work on that thread (the loop
// wakes at least every 10 ms), for replies that wait.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;

namespace qx::testing {

class SdBusThread {
 public:
  // setup returns a negative errno on failure; the constructor then throws with who in the text.
  using Setup = std::function<int(sd_bus* bus)>;
  SdBusThread(std::string address, Setup setup, std::string who);
  ~SdBusThread();
  SdBusThread(const SdBusThread&) = delete;
  SdBusThread& operator=(const SdBusThread&) = delete;

  void post(std::function<void(sd_bus*)> fn);

 private:
  void run(std::function<void(std::string)> started);
  std::string address_;
  Setup setup_;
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
