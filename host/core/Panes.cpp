/*
 * Builds the link that takes a user to the place for granting a permission, and the names shown
 * for such places. A link is a base plus the pane's anchor; the base is the build's prefix, or
 * else a file link to the help page. openSettings passes the result to the opener it is given. The
 * names ask the system first and fall back to the app's own text.
 */
#include "host/core/Panes.hpp"

#include <system_error>

#include "host/core/Strings.hpp"

#ifndef QX_HOST_DATA_DIR
// Used when the build does not define the folder itself.
#define QX_HOST_DATA_DIR "/usr/local/share/qx-host"
#endif

namespace qx::Panes {

std::string_view anchor(Pane pane) {
  switch (pane) {
    case Pane::screen:
      return "Privacy_ScreenCapture";
    case Pane::accessibility:
      return "Privacy_Accessibility";
    case Pane::localNetwork:
      return "Privacy_LocalNetwork";
  }
  // Reached by a value outside the enum; it is treated as the screen pane.
  return "Privacy_ScreenCapture";
}

namespace {
// Percent-escapes what a file link may not hold as it is.
std::string fileLink(const std::filesystem::path& file) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Must be unsigned: a byte over 0x7F in a signed char would give a negative index into hex
  // below.
  for (const unsigned char c : file.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      // A space, 0x20, becomes %20: the high half gives 2 and the low half 0. Text in UTF-8 is
      // escaped byte by byte, so C3 A9 becomes %C3%A9.
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}
}  // namespace

std::string settingsURL(Pane pane, const std::optional<std::string>& prefix, const std::filesystem::path& help) {
  // An empty prefix counts as none; otherwise the link would be a bare anchor.
  if (prefix && !prefix->empty()) return *prefix + std::string(anchor(pane));
  return fileLink(help) + "#" + std::string(anchor(pane));
}

std::filesystem::path helpFile() {
  std::error_code ec;
  // On Linux this link names the running binary. With the error code passed in, a failed read does
  // not throw and leads to the installed folder.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = self.parent_path() / "help.html";
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  // Returned without checking that the file exists.
  return std::filesystem::path(QX_HOST_DATA_DIR) / "help.html";
}

std::string settingsURL(Pane pane) {
  return settingsURL(pane, settings::BuildSettings::compiled().settingsUrlPrefix(), helpFile());
}

void openSettings(Pane pane, UrlOpener& opener) { opener.open(settingsURL(pane)); }

std::optional<std::string> systemSettingsString(std::string_view) { return std::nullopt; }

std::string screenRecordingName() {
  // The lookup finds nothing here, so the fallback text is what callers get.
  return systemSettingsString("SCREEN_CAPTURE_HEADER").value_or(Strings::text("Screen & System Audio Recording"));
}
std::string systemSettingsName() { return Strings::text("System Settings"); }
std::string privacySecurityName() { return Strings::text("Privacy & Security"); }
std::string accessibilityName() { return systemSettingsString("ACCESSIBILITY").value_or(Strings::text("Accessibility")); }
std::string localNetworkName() { return systemSettingsString("LOCAL_NETWORK").value_or(Strings::text("Local Network")); }

}  // namespace qx::Panes
