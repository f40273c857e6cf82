#pragma once
// Name resolution off the caller's queue: the system resolver runs on Asio's resolver thread and
// the answer comes back on the queue.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qx {
class Queue;
}

namespace qx::net {

struct ResolvedAddress {
  std::vector<std::uint8_t> ip;  // 4 bytes (IPv4) or 16 (IPv6)
  std::uint16_t port = 0;
};

// Resolves host (a name or an address literal) for UDP and calls done on the queue, never
// inline, with the first address the resolver gives, or nothing. When the queue goes first,
// done never runs.
void resolveAsync(const std::string& host, std::uint16_t port, Queue& queue,
                  std::function<void(std::optional<ResolvedAddress>)> done);

}  // namespace qx::net
