#pragma once
// The bytes this controller relayed in the current calendar month (UTC), against a fixed
// monthly allowance. Kept in the settings store as compact JSON.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "kit/protocol/Bytes.hpp"

#include "platform/settings/SettingsStore.hpp"

namespace qx {

struct FairUse {
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr std::int64_t allowance = 2'000'000'000;
  static constexpr const char* storeKey = "qx.relay.fairUse";

  std::string month;
  std::int64_t bytes = 0;

  // The month of now, nothing counted.
  explicit FairUse(TimePoint now);
  FairUse(std::string month, std::int64_t bytes) : month(std::move(month)), bytes(bytes) {}

  // "YYYY-MM" of the instant in UTC.
  static std::string monthOf(TimePoint instant);

  // {"bytes":N,"month":"YYYY-MM"}.
  Bytes encoded() const;
  // Only a JSON object with a string "month" and an integer "bytes" that fits 64 bits.
  static std::optional<FairUse> decode(std::span<const std::uint8_t> data);

  // The stored record (not rolled over), else FairUse(now).
  static FairUse load(const settings::SettingsStore& store, TimePoint now = std::chrono::system_clock::now());
  // Writes the record under storeKey (a month that is not UTF-8 removes the key instead).
  void save(settings::SettingsStore& store) const;
  // The named suite when given and it opens, else the standard store.
  static std::expected<settings::SettingsStore, settings::SettingsError> openStore(
      const std::optional<std::string>& suite,
      const std::filesystem::path& folder = settings::SettingsStore::defaultFolder());

  // True in a new month or while below the allowance.
  bool allows(TimePoint now) const;
  // Rolls over to now's month, adds count (negative counts as 0, saturating); the new total.
  std::int64_t add(std::int64_t count, TimePoint now);

  friend bool operator==(const FairUse&, const FairUse&) = default;
};

}  // namespace qx
