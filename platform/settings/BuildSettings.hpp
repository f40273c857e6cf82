#pragma once
// Choices made when the project is built (CMake cache variables), read as an information
// dictionary under fixed keys. Values are immutable once made; reading from any thread is safe.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/Url.hpp"

namespace qx::settings {

class BuildSettings {
 public:
  using Dictionary = std::map<std::string, std::string, std::less<>>;

  // The values compiled into this build, made once on first use.
  static const BuildSettings& compiled();

  // Tests build their own dictionaries.
  BuildSettings(Dictionary info, std::string version, std::string versionsKeyPem);

  // The dictionary's text for key; an empty text counts as absent.
  std::optional<std::string> infoString(std::string_view key) const;
  // infoString(key) parsed as a URL; absent when missing or not a URL.
  std::optional<http::Url> infoUrl(std::string_view key) const;

  const std::string& appName() const { return appName_; }          // "QXName", default "Brannoway"
  const std::string& hostAppName() const { return hostAppName_; }  // "QXHostName", default "Brannoway Host"
  const std::optional<http::Url>& versionsUrl() const { return versionsUrl_; }      // "QXVersionsURL"
  const std::optional<http::Url>& rendezvousUrl() const { return rendezvousUrl_; }  // "QXRendezvousURL"
  const std::optional<std::string>& stunServer() const { return stunServer_; }      // "QXStun"
  bool useKeychain() const { return useKeychain_; }        // "QXKeychain" is exactly "YES"
  bool outsideEnabled() const { return outsideEnabled_; }  // "QXOutside" is "YES" and a rendezvous URL
  // "QXStoreURL": where an update is found; http or https only.
  const std::optional<http::Url>& storeUrl() const { return storeUrl_; }
  // "QXSettingsURLPrefix": plain text before a settings anchor (a file:// prefix has no host).
  const std::optional<std::string>& settingsUrlPrefix() const { return settingsUrlPrefix_; }
  const std::string& version() const { return version_; }
  // PEM text of the versions file's verifying key; empty when the build has none.
  const std::string& versionsKeyPem() const { return versionsKeyPem_; }

 private:
  Dictionary info_;
  std::string appName_;
  std::string hostAppName_;
  std::optional<http::Url> versionsUrl_;
  std::optional<http::Url> rendezvousUrl_;
  std::optional<std::string> stunServer_;
  bool useKeychain_ = false;
  bool outsideEnabled_ = false;
  std::optional<http::Url> storeUrl_;
  std::optional<std::string> settingsUrlPrefix_;
  std::string version_;
  std::string versionsKeyPem_;
};

}  // namespace qx::settings
