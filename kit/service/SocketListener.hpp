#pragma once
// The service's listener on the kit's UDP socket: one socket, traffic split by remote address
// and port into connections.
#include "kit/service/Transport.hpp"

namespace qx {

std::expected<std::unique_ptr<ServiceListener>, std::string> makeSocketListener(Queue& queue,
                                                                                 const ListenerOptions& options,
                                                                                 ListenerHandlers handlers);

}  // namespace qx
