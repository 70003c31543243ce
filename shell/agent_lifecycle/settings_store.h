#pragma once

// The application's key-value settings, as the agent server's start-up reads and writes them.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace zentil {

// The application's key-value store file "zentil.settings.dat"; the store plugin implements it.
struct SettingsStore {
  virtual ~SettingsStore() = default;
  virtual std::optional<nlohmann::json> get(const std::string& key) = 0;
  // A null value deletes the key.
  virtual std::expected<void, std::string> set(const std::string& key, nlohmann::json value) = 0;
  virtual std::expected<void, std::string> save() = 0;
};

}  // namespace zentil
