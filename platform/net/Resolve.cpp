/*
 * Turns a host and port into one IP address and answers through the queue's Asio context. Literals
 * are parsed on the spot and their answer posted; other names go to an Asio resolver, where an
 * error or an empty result becomes nullopt.
 */
#include "platform/net/Resolve.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <memory>

#include "platform/dispatch/AsioAccess.hpp"

namespace qx::net {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// Always holds a value; the optional just fits done. The length of ip, 4 or 16, tells the family,
// and an IPv6 scope is not carried over.
std::optional<ResolvedAddress> toResolved(const asio::ip::address& address, std::uint16_t port) {
  ResolvedAddress out;
  out.port = port;
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    out.ip.assign(bytes.begin(), bytes.end());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    out.ip.assign(bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace

void resolveAsync(const std::string& host, std::uint16_t port, Queue& queue,
                  std::function<void(std::optional<ResolvedAddress>)> done) {
  auto& io = asioContext(queue);
  // A literal needs no resolver; it is still answered through the queue.
  boost::system::error_code literal;
  std::string bare = host;
  // "[::1]" is tried as "::1". A bracketed text that is no literal goes to the resolver below with
  // its brackets.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  const auto address = asio::ip::make_address(bare, literal);
  if (!literal) {
    asio::post(io, [done = std::move(done), result = toResolved(address, port)]() mutable { done(result); });
    return;
  }
  // No address_configured flag: in a namespace with only loopback it would hide every address.
  auto resolver = std::make_shared<udp::resolver>(io);
  // The handler holds the resolver, since destroying it would cancel the lookup.
  resolver->async_resolve(host, std::to_string(port), udp::resolver::numeric_service,
                          [resolver, port, done = std::move(done)](const boost::system::error_code& ec,
                                                                   const udp::resolver::results_type& results) mutable {
                            if (ec || results.empty()) {
                              done(std::nullopt);
                              return;
                            }
                            done(toResolved(results.begin()->endpoint().address(), port));
                          });
}

}  // namespace qx::net
