#include "platform/settings/BuildSettings.hpp"

#include "platform/settings/BuildValues.hpp"

namespace qx::settings {

const BuildSettings& BuildSettings::compiled() {
  static const BuildSettings settings(
      Dictionary{
          {"QXName", build::name},
          {"QXHostName", build::hostName},
          {"QXKeychain", build::keychain},
          {"QXVersionsURL", build::versionsUrl},
          {"QXRendezvousURL", build::rendezvousUrl},
          {"QXOutside", build::outside},
          {"QXStun", build::stun},
          {"QXStoreURL", build::storeUrl},
          {"QXSettingsURLPrefix", build::settingsUrlPrefix},
      },
      build::version, build::versionsKeyPem);
  return settings;
}

BuildSettings::BuildSettings(Dictionary info, std::string version, std::string versionsKeyPem)
    : info_(std::move(info)), version_(std::move(version)), versionsKeyPem_(std::move(versionsKeyPem)) {
  appName_ = infoString("QXName").value_or("Brannoway");
  hostAppName_ = infoString("QXHostName").value_or("Brannoway Host");
  versionsUrl_ = infoUrl("QXVersionsURL");
  rendezvousUrl_ = infoUrl("QXRendezvousURL");
  stunServer_ = infoString("QXStun");
  useKeychain_ = infoString("QXKeychain") == "YES";
  outsideEnabled_ = infoString("QXOutside") == "YES" && rendezvousUrl_.has_value();
  storeUrl_ = infoUrl("QXStoreURL");
  if (storeUrl_ && storeUrl_->scheme != "http" && storeUrl_->scheme != "https") storeUrl_.reset();
  settingsUrlPrefix_ = infoString("QXSettingsURLPrefix");
}

std::optional<std::string> BuildSettings::infoString(std::string_view key) const {
  auto it = info_.find(key);
  if (it == info_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<http::Url> BuildSettings::infoUrl(std::string_view key) const {
  auto text = infoString(key);
  if (!text) return std::nullopt;
  return http::Url::parse(*text);
}

}  // namespace qx::settings
