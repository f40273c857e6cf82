#pragma once
// The app's settings in the standard settings store. A write the store refuses (a file that does
// not parse, a full disk) still holds for this run: reads give it back, the file is left as it
// is, and one line says so for the whole run.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "host/core/Ports.hpp"
#include "platform/settings/SettingsStore.hpp"

namespace qx {

class StoreDefaults : public Defaults {
 public:
  using Diagnostic = std::function<void(const std::string& line)>;

  // Without a store (it could not be opened) every write stays in memory.
  StoreDefaults(std::optional<settings::SettingsStore> store, Diagnostic say);

  std::optional<std::string> string(std::string_view key) const override;
  std::optional<bool> boolean(std::string_view key) const override;
  std::optional<double> number(std::string_view key) const override;
  void setString(std::string_view key, std::string_view value) override;
  void setBoolean(std::string_view key, bool value) override;

  // The store's problem right now, as one line; absent when it is fine.
  std::optional<std::string> problemLine() const;
  settings::SettingsStore* store() { return store_ ? &*store_ : nullptr; }

 private:
  using Value = std::variant<std::string, bool>;
  void failed(const std::string& key, Value value, const std::string& why);

  std::optional<settings::SettingsStore> store_;
  Diagnostic say_;
  std::map<std::string, Value, std::less<>> kept_;
  bool told_ = false;
};

}  // namespace qx
