/*
 * Keeps a running byte total tied to a month label, and turns that pair into JSON for the settings
 * store and back. Both allows and add compare the stored label with that of the given instant, so
 * a record from another month needs no separate reset. Since add changes only the object in
 * memory, a new total lasts only once save has written it.
 */
#include "kit/outside/FairUse.hpp"

#include <cstdio>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "kit/protocol/Text.hpp"
#include "platform/settings/SettingsStore.hpp"

namespace qx {

FairUse::FairUse(TimePoint now) : month(monthOf(now)) {}

std::string FairUse::monthOf(TimePoint instant) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  std::tm parts{};
  // A failed conversion falls back to zeroed parts, which print as 1900-01.
  if (gmtime_r(&seconds, &parts) == nullptr) parts = std::tm{};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", parts.tm_year + 1900, parts.tm_mon + 1);
  return text;
}

Bytes FairUse::encoded() const {
  nlohmann::json object{{"bytes", bytes}, {"month", month}};
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Bytes(text.begin(), text.end());
}

std::optional<FairUse> FairUse::decode(std::span<const std::uint8_t> data) {
  // With exceptions off, bad JSON comes back as a discarded value.
  const auto doc = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto month = doc.find("month");
  const auto bytes = doc.find("bytes");
  if (month == doc.end() || bytes == doc.end() || !month->is_string()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so the range is checked before the cast;
  // negative ones reach the signed branch below.
  if (bytes->is_number_unsigned()) {
    if (bytes->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return FairUse(month->get<std::string>(), static_cast<std::int64_t>(bytes->get<std::uint64_t>()));
  }
  if (bytes->is_number_integer()) return FairUse(month->get<std::string>(), bytes->get<std::int64_t>());
  return std::nullopt;
}

// Changes nothing: a total of 1,999,999,999 still passes, while 2,000,000,000 is refused until the
// month changes.
bool FairUse::allows(TimePoint now) const { return monthOf(now) != month || bytes < allowance; }

std::int64_t FairUse::add(std::int64_t count, TimePoint now) {
  const std::string label = monthOf(now);
  // Runs before count is looked at, so even add(0, now) clears an old total: 2025-01 with 7 bytes
  // becomes 2025-02 with 0.
  if (label != month) {
    month = label;
    bytes = 0;
  }
  if (count > 0) {
    const std::int64_t room = std::numeric_limits<std::int64_t>::max() - bytes;
    bytes = count > room ? std::numeric_limits<std::int64_t>::max() : bytes + count;
  }
  return bytes;
}

}  // namespace qx

namespace qx {

FairUse FairUse::load(const settings::SettingsStore& store, TimePoint now) {
  if (const auto data = store.bytes(storeKey))
    if (auto stored = decode(*data)) return *stored;
  return FairUse(now);
}

void FairUse::save(settings::SettingsStore& store) const {
  // A month label that JSON cannot carry removes the record instead.
  if (!isValidUTF8(month)) {
    (void)store.remove(storeKey);
    return;
  }
  (void)store.setBytes(storeKey, encoded());
}

std::expected<settings::SettingsStore, settings::SettingsError> FairUse::openStore(
    const std::optional<std::string>& suite, const std::filesystem::path& folder) {
  // A suite that fails to open falls through and its error is dropped; the caller sees only errors
  // from the standard store.
  if (suite)
    if (auto named = settings::SettingsStore::openSuite(*suite, folder)) return named;
  return settings::SettingsStore::openStandard(folder);
}

}  // namespace qx
