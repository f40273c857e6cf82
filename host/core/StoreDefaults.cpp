/*
 * Answers settings reads from two layers: values the store would not take, held in kept_, come
 * before the store itself. A refused write goes through failed into kept_, and a later successful
 * write of the same key removes it there, so the store answers again. The first refusal also sets
 * told_, which keeps later ones quiet.
 */
#include "host/core/StoreDefaults.hpp"

namespace qx {

StoreDefaults::StoreDefaults(std::optional<settings::SettingsStore> store, Diagnostic say)
    : store_(std::move(store)), say_(std::move(say)) {}

std::optional<std::string> StoreDefaults::string(std::string_view key) const {
  // A kept value hides the store even when its type differs: after a refused setBoolean, string
  // gives nothing for that key rather than the older stored text.
  if (const auto it = kept_.find(key); it != kept_.end()) {
    if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
  }
  return store_ ? store_->string(key) : std::nullopt;
}

std::optional<bool> StoreDefaults::boolean(std::string_view key) const {
  if (const auto it = kept_.find(key); it != kept_.end()) {
    if (const auto* b = std::get_if<bool>(&it->second)) return *b;
    return std::nullopt;
  }
  return store_ ? store_->boolean(key) : std::nullopt;
}

std::optional<double> StoreDefaults::number(std::string_view key) const {
  // Kept values are text or booleans, so a kept key has no number to give, and the store's older
  // one must not show through.
  if (kept_.contains(key)) return std::nullopt;
  return store_ ? store_->number(key) : std::nullopt;
}

void StoreDefaults::failed(const std::string& key, Value value, const std::string& why) {
  // The value is kept before the told_ check, so later refusals still hold although they print
  // nothing.
  kept_.insert_or_assign(key, std::move(value));
  if (told_) return;
  told_ = true;
  if (say_) say_("settings cannot be saved (" + why + "); changes last until the app quits");
}

void StoreDefaults::setString(std::string_view key, std::string_view value) {
  if (!store_) return failed(std::string(key), std::string(value), "no settings file");
  if (auto written = store_->setString(key, value); !written) {
    return failed(std::string(key), std::string(value), written.error().description);
  }
  // Erased only after the store took the value; a leftover entry would go on hiding what was just
  // written.
  kept_.erase(std::string(key));
}

void StoreDefaults::setBoolean(std::string_view key, bool value) {
  if (!store_) return failed(std::string(key), value, "no settings file");
  if (auto written = store_->setBoolean(key, value); !written) {
    return failed(std::string(key), value, written.error().description);
  }
  kept_.erase(std::string(key));
}

std::optional<std::string> StoreDefaults::problemLine() const {
  if (!store_) return std::string("settings cannot be opened; the defaults apply");
  if (auto problem = store_->problem()) {
    return problem->description + "; its settings are ignored and it is left as it is";
  }
  return std::nullopt;
}

}  // namespace qx
