#pragma once
// A typed key-value store kept as one JSON object in a private file. Every call reads the file
// again, so two stores on one file (or two processes) never undo each other's writes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::settings {

struct SettingsError {
  enum class Kind : std::uint8_t {
    badSuiteName,  // a suite name outside [A-Za-z0-9._-]{1,64}, or "." or ".."
    readFailed,    // the file exists (or may) but cannot be read
    unparsable,    // the file is not one JSON object; it is left as it is
    invalidText,   // a key or a text value that is not UTF-8
    writeFailed,   // the atomic write failed
  };
  Kind kind = Kind::readFailed;
  std::string description;  // never holds document text

  friend bool operator==(const SettingsError& a, const SettingsError& b) { return a.kind == b.kind; }
};

class SettingsStore {
 public:
  // $XDG_CONFIG_HOME/QX Host (an absolute $XDG_CONFIG_HOME only), else ~/.config/QX Host.
  static std::filesystem::path defaultFolder();

  // The standard store: settings.json in folder.
  static std::expected<SettingsStore, SettingsError> openStandard(
      const std::filesystem::path& folder = defaultFolder());
  // A named suite: a file of its own beside the standard store.
  static std::expected<SettingsStore, SettingsError> openSuite(
      std::string_view name, const std::filesystem::path& folder = defaultFolder());
  // Any file (tests, tools). Fails only when the file exists and cannot be read.
  static std::expected<SettingsStore, SettingsError> openFile(std::filesystem::path file);

  static bool isValidSuiteName(std::string_view name);

  const std::filesystem::path& file() const { return file_; }

  // Absent when the key is missing, holds another type, or the file cannot be read or parsed.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  // Integral JSON numbers only, within the signed 64-bit range.
  std::optional<std::int64_t> integer(std::string_view key) const;
  // Any JSON number.
  std::optional<double> number(std::string_view key) const;
  // Strict Base64 text; absent when the text is not canonical Base64.
  std::optional<std::vector<std::uint8_t>> bytes(std::string_view key) const;

  std::expected<void, SettingsError> setString(std::string_view key, std::string_view value);
  std::expected<void, SettingsError> setBoolean(std::string_view key, bool value);
  std::expected<void, SettingsError> setInteger(std::string_view key, std::int64_t value);
  // A non-finite value is refused (JSON has no spelling for it).
  std::expected<void, SettingsError> setNumber(std::string_view key, double value);
  std::expected<void, SettingsError> setBytes(std::string_view key, std::span<const std::uint8_t> value);
  // Removing a missing key succeeds without writing.
  std::expected<void, SettingsError> remove(std::string_view key);

  // The state of the file right now: nothing when it is missing or holds one JSON object.
  // Owners print one diagnostic line from it.
  std::optional<SettingsError> problem() const;

 private:
  explicit SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
};

}  // namespace qx::settings
