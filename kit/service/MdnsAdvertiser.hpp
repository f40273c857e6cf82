#pragma once
// The service's advertisement on the platform's mDNS advertiser.
#include "kit/service/Transport.hpp"

namespace qx {

std::unique_ptr<ServiceAdvertisement> makeMdnsAdvertisement(Queue& queue, const AdvertisementInfo& info,
                                                            std::function<void(std::string)> onError);

}  // namespace qx
