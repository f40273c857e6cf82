#pragma once
// The default transports of the controller client, over the platform and the kit's decoder.
#include "kit/controller/Transport.hpp"

namespace qx {

ConnectionFactory realConnectionFactory();
BrowserFactory realBrowserFactory();
PathWatcherFactory realPathWatcherFactory();
DecoderFactory realDecoderFactory();

}  // namespace qx
