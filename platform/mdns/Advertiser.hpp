#pragma once
// Announces one service on the local network through the Avahi daemon (reached over the
// system bus). Make, use and destroy it on its queue; its callbacks run there. The daemon may
// come and go: the advertisement is made again whenever it is back.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {
class Queue;
}

namespace qx::mdns {

class Advertiser {
 public:
  struct Service {
    std::string name;  // cut to 63 bytes at a character boundary
    std::string type;  // "_qxremote._udp"
    std::uint16_t port = 0;
    std::vector<std::string> txt;  // "key=value" entries
  };
  // One line of text per failure to advertise (the owner logs it); never fatal.
  using ErrorHandler = std::function<void(const std::string&)>;

  static constexpr std::size_t maxNameBytes = 63;

  Advertiser(Queue& queue, ErrorHandler onError);
  ~Advertiser();  // withdraws
  Advertiser(const Advertiser&) = delete;
  Advertiser& operator=(const Advertiser&) = delete;

  // Publishes (or replaces) the service; done as soon as the daemon is running.
  void publish(Service service);
  void withdraw();
  // The name in use once the daemon confirmed it; differs from the asked one after a
  // collision.
  std::optional<std::string> establishedName() const;

  // The longest prefix of name of at most maxBytes bytes that ends at a UTF-8 character
  // boundary.
  static std::string cutName(std::string_view name, std::size_t maxBytes = maxNameBytes);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx::mdns
