#pragma once
// The executor behind a Queue, for other layers inside platform/ that run Asio objects on a
// queue. Not for kit/ code: kit sees only Queue, Timer and ReadSource.
#include <boost/asio/io_context.hpp>

#include "platform/dispatch/Queue.hpp"

namespace qx {
struct QueueAccess {
  static boost::asio::io_context& context(Queue& queue);
};

// Handlers posted to this context run on the queue's thread, serialised with its work.
inline boost::asio::io_context& asioContext(Queue& queue) { return QueueAccess::context(queue); }
}  // namespace qx
