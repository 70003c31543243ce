#pragma once

// The user's configuration and provider credentials on disk. Thread-safe; every write replaces
// the whole file atomically.

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_io.h"
#include "core/paths.h"

namespace agentry {

// The user's configuration (`zentil/agentry.json`, JSON with comments allowed) and the
// provider credentials (`zentil/auth.json`). Both are read at start and again on reload;
// writes go through whole-file atomic replacement in the indented form.
class ConfigStore {
 public:
  explicit ConfigStore(Paths paths);

  void reload();

  // The configuration as the user wrote it ({} when missing or unreadable).
  json user_config() const;
  // Why the configuration file could not be read, when it could not.
  std::optional<std::string> config_error() const;
  // The configuration with the server's defaults under it.
  json effective_config() const;

  // Deep-merges `patch` (objects merge, anything else replaces, null removes) into the
  // file. Refuses while the file is unreadable, so nothing the user wrote is overwritten.
  std::expected<json, std::string> patch(const json& patch);

  // Ids of the providers added through `patch`, kept beside the credentials.
  json user_providers() const;

  json auth() const;
  std::expected<void, std::string> set_auth(const std::string& provider_id, const json& record);
  std::expected<void, std::string> remove_auth(const std::string& provider_id);

  const Paths& paths() const { return paths_; }

 private:
  std::expected<void, std::string> write_auth_locked(json next);

  Paths paths_;
  mutable std::mutex mutex_;
  json config_ = json::object();
  std::optional<std::string> config_error_;
  json auth_ = json::object();
  json user_providers_ = json::array();
  bool auth_unreadable_ = false;
};

// Merges `patch` into `target` in place: objects merge by key, null removes the key,
// every other value replaces.
void deep_merge(json& target, const json& patch);

}  // namespace agentry
