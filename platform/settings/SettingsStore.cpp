/*
 * Keeps settings in one JSON file and goes back to that file on each read and write, so a store
 * object holds nothing but a path. Getters load the document, pick one member and check its type.
 * Setters and remove go through update, which loads, changes and atomically rewrites the whole
 * document under a process-wide lock. A load failure stops an update before anything is written,
 * which keeps a damaged file as it was.
 */
#include "platform/settings/SettingsStore.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/encoding/Base64.hpp"
#include "platform/keychain/PrivateFile.hpp"
#include "platform/settings/SettingsDocument.hpp"

namespace qx::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Serialises read-modify-write cycles of this process; other processes see whole files only.
std::mutex& writeLock() {
  static std::mutex lock;
  return lock;
}

SettingsError error(SettingsError::Kind kind, std::string description) {
  return SettingsError{kind, std::move(description)};
}

// Gives "cannot read <path>: <reason>"; the reason is left out when the error number is 0.
std::string describe(const keychain::FileError& e, const char* what) {
  std::string text = what;
  text += " ";
  text += e.path;
  if (e.error != 0) {
    text += ": ";
    text += std::strerror(e.error);
  }
  return text;
}

// The document now on disk: an empty object when there is no file.
std::expected<json, SettingsError> load(const fs::path& file) {
  auto bytes = keychain::readFile(file);
  if (!bytes) return std::unexpected(error(SettingsError::Kind::readFailed, describe(bytes.error(), "cannot read")));
  // Two layers: the check above is for a failed read, this one for a file that does not exist.
  if (!*bytes) return json::object();
  auto document = parseDocument(**bytes);
  if (!document) {
    return std::unexpected(error(SettingsError::Kind::unparsable, file.string() + " is not a settings document"));
  }
  return document;
}

// A failed load and a missing key look the same to the getters; problem() is the way to tell them
// apart.
std::optional<json> member(const fs::path& file, std::string_view key) {
  auto document = load(file);
  if (!document) return std::nullopt;
  auto it = document->find(key);
  if (it == document->end()) return std::nullopt;
  return *it;
}

// change edits the loaded document and returns whether it must be saved. On false the update
// succeeds without touching the file.
template <typename Change>
std::expected<void, SettingsError> update(const fs::path& file, std::string_view key, Change change) {
  if (!isValidUtf8(key)) return std::unexpected(error(SettingsError::Kind::invalidText, "the key is not UTF-8"));
  // Held from the load to the end of the write. Otherwise two threads could load the same
  // document, and the later write would drop the key the earlier one had added.
  std::lock_guard guard(writeLock());
  auto document = load(file);
  if (!document) return std::unexpected(document.error());
  if (!change(*document)) return {};
  const std::string text = serialiseDocument(*document);
  auto written = keychain::writeAtomically(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file);
  if (!written) {
    return std::unexpected(error(SettingsError::Kind::writeFailed, describe(written.error(), "cannot write")));
  }
  return {};
}

// Replaces whatever the key held, of any type, and saves even when the new value equals the old
// one.
template <typename Value>
std::expected<void, SettingsError> assign(const fs::path& file, std::string_view key, Value value) {
  return update(file, key, [&](json& document) {
    document[std::string(key)] = std::move(value);
    return true;
  });
}

}  // namespace

fs::path SettingsStore::defaultFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return fs::path(config) / "QX Host";
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, which gives /.config/QX Host.
  return fs::path(home != nullptr && home[0] != '\0' ? home : "/") / ".config" / "QX Host";
}

bool SettingsStore::isValidSuiteName(std::string_view name) {
  // "." and ".." would pass the character test below, so they are refused by name; "..." is
  // allowed. With no slash in the permitted set, a name stays a single path component.
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<SettingsStore, SettingsError> SettingsStore::openFile(fs::path file) {
  // The bytes are dropped: this read just proves the file can be read. A missing or unparsable
  // file still opens, and problem() reports the latter.
  auto bytes = keychain::readFile(file);
  if (!bytes) return std::unexpected(error(SettingsError::Kind::readFailed, describe(bytes.error(), "cannot read")));
  return SettingsStore(std::move(file));
}

std::expected<SettingsStore, SettingsError> SettingsStore::openStandard(const fs::path& folder) {
  return openFile(folder / "settings.json");
}

std::expected<SettingsStore, SettingsError> SettingsStore::openSuite(std::string_view name, const fs::path& folder) {
  if (!isValidSuiteName(name)) {
    return std::unexpected(error(SettingsError::Kind::badSuiteName, "not a settings suite name"));
  }
  // The ".suite" infix keeps a suite called "settings" apart from the standard store.
  return openFile(folder / (std::string(name) + ".suite.json"));
}

std::optional<SettingsError> SettingsStore::problem() const {
  auto document = load(file_);
  if (document) return std::nullopt;
  return document.error();
}

std::optional<std::string> SettingsStore::string(std::string_view key) const {
  auto value = member(file_, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
  auto value = member(file_, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const {
  auto value = member(file_, key);
  if (!value) return std::nullopt;
  // The parser keeps non-negative integers as unsigned, so a 7 read from the file takes this
  // branch and negative values the next. The unsigned test must come first because
  // is_number_integer is true for both kinds.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    // Without this check 18446744073709551615 would turn into -1.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> SettingsStore::number(std::string_view key) const {
  auto value = member(file_, key);
  if (!value || !value->is_number()) return std::nullopt;
  // Integers are converted too, so -42 reads as -42.0; beyond 2^53 the result may be rounded.
  return value->get<double>();
}

std::optional<std::vector<std::uint8_t>> SettingsStore::bytes(std::string_view key) const {
  // Bytes are stored as Base64 text, so they are also visible through string().
  auto text = string(key);
  if (!text) return std::nullopt;
  return base64Decode(*text);
}

std::expected<void, SettingsError> SettingsStore::setString(std::string_view key, std::string_view value) {
  // update checks the key but not the value. Unchecked text would have its bad bytes replaced when
  // the document is serialised, and the caller would read back something else.
  if (!isValidUtf8(value)) return std::unexpected(error(SettingsError::Kind::invalidText, "the value is not UTF-8"));
  return assign(file_, key, std::string(value));
}

std::expected<void, SettingsError> SettingsStore::setBoolean(std::string_view key, bool value) {
  return assign(file_, key, value);
}

std::expected<void, SettingsError> SettingsStore::setInteger(std::string_view key, std::int64_t value) {
  return assign(file_, key, value);
}

std::expected<void, SettingsError> SettingsStore::setNumber(std::string_view key, double value) {
  // The JSON library would write NaN or infinity as null, which number() then reads as absent.
  if (!std::isfinite(value)) return std::unexpected(error(SettingsError::Kind::invalidText, "not a finite number"));
  return assign(file_, key, value);
}

std::expected<void, SettingsError> SettingsStore::setBytes(std::string_view key, std::span<const std::uint8_t> value) {
  return assign(file_, key, base64Encode(value));
}

std::expected<void, SettingsError> SettingsStore::remove(std::string_view key) {
  // erase returns the number of members removed; 0 for a missing key makes update skip the write.
  return update(file_, key, [&](json& document) { return document.erase(std::string(key)) > 0; });
}

}  // namespace qx::settings
