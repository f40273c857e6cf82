#include "kit/service/MdnsAdvertiser.hpp"

#include "kit/protocol/State.hpp"
#include "platform/mdns/Advertiser.hpp"

namespace qx {
namespace {

class MdnsAdvertisement final : public ServiceAdvertisement {
 public:
  MdnsAdvertisement(Queue& queue, const AdvertisementInfo& info, std::function<void(std::string)> onError)
      : advertiser_(queue, [onError = std::move(onError)](const std::string& error) {
          if (onError) onError(error);
        }) {
    advertiser_.publish(mdns::Advertiser::Service{
        info.name, std::string(QX::serviceType), info.port,
        {"v=" + std::to_string(QX::version), "id=" + info.macID}});
  }

 private:
  mdns::Advertiser advertiser_;
};

}  // namespace

std::unique_ptr<ServiceAdvertisement> makeMdnsAdvertisement(Queue& queue, const AdvertisementInfo& info,
                                                            std::function<void(std::string)> onError) {
  return std::make_unique<MdnsAdvertisement>(queue, info, std::move(onError));
}

}  // namespace qx
