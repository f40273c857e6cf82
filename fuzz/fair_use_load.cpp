// FairUse::load from a settings store holding the input bytes as the stored record: the result
// is the decoded record or a fresh one, and whatever loads saves and loads back equal.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/Check.hpp"
#include "kit/outside/FairUse.hpp"
#include "kit/protocol/Text.hpp"
#include "platform/settings/SettingsStore.hpp"

namespace {
std::filesystem::path storeFile() {
  static const std::filesystem::path file = [] {
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    return base / ("qx-fuzz-fair-use-" + std::to_string(::getpid()) + ".json");
  }();
  return file;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qx;
  auto store = settings::SettingsStore::openFile(storeFile());
  CHECK(store.has_value());
  if (!store->setBytes(FairUse::storeKey, {data, size})) return 0;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1740787200));  // 2025-03-01
  const FairUse loaded = FairUse::load(*store, now);
  const auto decoded = FairUse::decode({data, size});
  CHECK(loaded == decoded.value_or(FairUse(now)));
  loaded.save(*store);
  const FairUse again = FairUse::load(*store, now);
  if (isValidUTF8(loaded.month)) CHECK(again == loaded);
  FairUse added = loaded;
  const auto before = added.bytes;
  const auto total = added.add(static_cast<std::int64_t>(size) * 1000003, now);
  CHECK(total >= 0 || before < 0);
  std::filesystem::remove(storeFile());
  return 0;
}
