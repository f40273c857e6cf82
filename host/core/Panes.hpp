#pragma once
// Where the user is sent to grant what the host needs, and the names of those places. There is
// no system settings application with such panes here, so every name is the app's own text and a
// link leads to the build's settings prefix, or else to the help page shipped with the app.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/Ports.hpp"
#include "platform/settings/BuildSettings.hpp"

namespace qx::Panes {

enum class Pane : std::uint8_t { screen, accessibility, localNetwork };

// "Privacy_ScreenCapture", "Privacy_Accessibility", "Privacy_LocalNetwork".
std::string_view anchor(Pane pane);

// prefix + anchor; without a prefix, the file:// link of helpFile + "#" + anchor.
std::string settingsURL(Pane pane, const std::optional<std::string>& prefix, const std::filesystem::path& helpFile);
// With the compiled build settings and the help page found beside the binary or installed.
std::string settingsURL(Pane pane);
void openSettings(Pane pane, UrlOpener& opener);

// The help page: help.html beside the running binary, else under the installed data folder.
std::filesystem::path helpFile();

// Names read from the system: none here.
std::optional<std::string> systemSettingsString(std::string_view key);
std::string screenRecordingName();
std::string systemSettingsName();
std::string privacySecurityName();
std::string accessibilityName();
std::string localNetworkName();

}  // namespace qx::Panes
