#pragma once

// The native side's settings file (zentil.settings.dat, e.g. key "defaultServerUrl"). The store
// plugin implements it (StoreSettings), sharing the file with the page's store handles.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace zentil {

struct SettingsStore {
  virtual ~SettingsStore() = default;
  virtual std::optional<nlohmann::json> get(const std::string& key) = 0;
  // A null value deletes the key.
  virtual std::expected<void, std::string> set(const std::string& key, nlohmann::json value) = 0;
  virtual std::expected<void, std::string> save() = 0;
};

}  // namespace zentil
