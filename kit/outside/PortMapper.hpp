#pragma once
// Asks the home router to forward a public UDP port to a local one and reports the public
// address that results.
#include <cstdint>
#include <functional>
#include <optional>

#include "kit/protocol/PeerAddress.hpp"

namespace qx {
class Queue;

class PortMapper {
 public:
  using OnMapped = std::function<void(std::optional<PeerAddress>)>;
  virtual ~PortMapper() = default;
  // Replaces any earlier request and callback. Every result arrives on queue, never before
  // map returns: an address while a mapping holds, nothing when there is none. Call map and
  // unmap on queue.
  virtual void map(std::uint16_t port, Queue& queue, OnMapped onMapped) = 0;
  // Ends the request (removing the mapping) and drops the callback.
  virtual void unmap() = 0;
};

}  // namespace qx
