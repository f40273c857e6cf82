/*
 * Resolves server text by two routes: a literal is answered in the returned Lookup, while a name
 * goes to the injected resolver and its result arrives through done.
 */
#include "kit/outside/ServerAddress.hpp"

#include "kit/protocol/Net.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/net/Resolve.hpp"

namespace qx {

ServerAddress::Lookup ServerAddress::lookup(std::string_view text, Queue& queue, const ResolveName& resolve,
                                            Done done) {
  if (auto literal = PeerAddress::parse(text)) return Lookup{literal, false};
  const auto endpoint = Net::endpoint(text);
  // done is dropped uncalled here, so the caller must treat the empty Lookup as the final answer.
  if (!endpoint || !resolve) return {};
  resolve(endpoint->host, endpoint->port, queue, std::move(done));
  return Lookup{std::nullopt, true};
}

ServerAddress::ResolveName ServerAddress::system() {
  return [](const std::string& host, std::uint16_t port, Queue& queue, Done done) {
    net::resolveAsync(host, port, queue, [done = std::move(done)](std::optional<net::ResolvedAddress> resolved) {
      done(resolved ? PeerAddress::make(resolved->ip, resolved->port) : std::nullopt);
    });
  };
}

}  // namespace qx
