#include "kit/outside/ServerAddress.hpp"

#include "kit/protocol/Net.hpp"
#include "platform/dispatch/Queue.hpp"

namespace qx {

ServerAddress::Lookup ServerAddress::lookup(std::string_view text, Queue& queue, const ResolveName& resolve,
                                            Done done) {
  if (auto literal = PeerAddress::parse(text)) return Lookup{literal, false};
  const auto endpoint = Net::endpoint(text);
  if (!endpoint || !resolve) return {};
  resolve(endpoint->host, endpoint->port, queue, std::move(done));
  return Lookup{std::nullopt, true};
}

ServerAddress::ResolveName ServerAddress::system() {
  // Until the platform's asynchronous resolver is wired, names stay unresolved (posted).
  return [](const std::string&, std::uint16_t, Queue& queue, Done done) {
    queue.async([done = std::move(done)] { done(std::nullopt); });
  };
}

}  // namespace qx
