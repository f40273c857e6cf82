#pragma once
// The service's listener on the platform's UDP listener.
#include "kit/service/Transport.hpp"

namespace qx {

std::expected<std::unique_ptr<ServiceListener>, std::string> makeNetListener(Queue& queue,
                                                                              const ListenerOptions& options,
                                                                              ListenerHandlers handlers);

}  // namespace qx
