/*
 * Keeps the configuration, the credentials and a list of provider ids in memory behind one mutex,
 * each backed by its own JSON file. The constructor calls reload(), which reads all three, and the
 * json getters return copies, so a caller holds no lock while using them. A change builds a new
 * value, writes it to disk and only then stores it in memory, so a failed write leaves the stored
 * value as it was. patch() starts from the configuration in memory, while set_auth() and
 * remove_auth() read their file again first.
 */
#include "core/config_store.h"

#include <algorithm>

#include "core/permission_rules.h"

namespace agentry {
namespace {

// The credentials file as it is on disk now: the shell may have written it since our start.
json load_auth(const std::filesystem::path& file, bool& unreadable) {
  // Reset first, because the caller may pass a flag still set by an earlier read; a missing file
  // leaves it false.
  unreadable = false;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return json::object();
  auto text = read_file(file);
  auto parsed = text ? parse_json(*text) : std::unexpected(text.error());
  if (parsed && parsed->is_object()) return std::move(*parsed);
  // A file holding just `null` counts as empty. A failed read, a parse error or another type such
  // as an array sets the flag, which makes write_auth_locked() back the file up before replacing
  // it.
  unreadable = !(parsed && parsed->is_null());
  return json::object();
}

// Falls back to an empty list when the file is missing, unreadable or not an array, and skips
// entries that are not strings, so patch() compares ids with strings only.
json load_user_providers(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return json::array();
  auto text = read_file(file);
  auto parsed = text ? parse_json(*text) : std::unexpected(text.error());
  json out = json::array();
  if (parsed && parsed->is_array())
    for (const auto& id : *parsed)
      if (id.is_string()) out.push_back(id);
  return out;
}

}  // namespace

void deep_merge(json& target, const json& patch) {
  // Reached only from an outside call: the recursion below descends only when both sides are
  // objects.
  if (!patch.is_object() || !target.is_object()) {
    target = patch;
    return;
  }
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      target.erase(key);
    } else if (value.is_object() && target.contains(key) && target[key].is_object()) {
      // With {"a":{"x":1,"y":2}} as target, the patch {"a":{"x":null,"z":3}} gives
      // {"a":{"y":2,"z":3}}: x is erased, y is kept and z is added.
      deep_merge(target[key], value);
    } else {
      target[key] = value;
    }
  }
}

ConfigStore::ConfigStore(Paths paths) : paths_(std::move(paths)) { reload(); }

// On any failure `config` stays an empty object and `error` says why; patch() refuses to write as
// long as that error is set.
void ConfigStore::reload() {
  json config = json::object();
  std::optional<std::string> error;
  std::error_code ec;
  if (std::filesystem::exists(paths_.config_file(), ec)) {
    make_owner_only(paths_.config_file());  // it may hold provider keys
    auto text = read_file(paths_.config_file());
    if (!text) {
      error = "Cannot read " + paths_.config_file().string() + ": " + text.error();
    } else if (auto parsed = parse_jsonc(*text); !parsed) {
      error = "Config file at " + paths_.config_file().string() +
              " is not valid JSON(C): " + parsed.error();
    } else if (!parsed->is_object()) {
      error = "Config file at " + paths_.config_file().string() + " does not hold an object";
    } else {
      config = std::move(*parsed);
    }
  }
  bool auth_unreadable = false;
  json auth = load_auth(paths_.auth_file(), auth_unreadable);
  json user_providers = load_user_providers(paths_.user_providers_file());
  // The files are read before the lock is taken, so readers do not wait for the disk, and the
  // members change together under it.
  std::lock_guard lock(mutex_);
  user_providers_ = std::move(user_providers);
  config_ = std::move(config);
  config_error_ = std::move(error);
  auth_ = std::move(auth);
  auth_unreadable_ = auth_unreadable;
}

json ConfigStore::user_config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

std::optional<std::string> ConfigStore::config_error() const {
  std::lock_guard lock(mutex_);
  return config_error_;
}

json ConfigStore::effective_config() const {
  json out = {{"permission", permission::default_permission()},
              {"share", "disabled"},
              {"plugin", json::array()},
              {"agent", json::object()},
              {"command", json::object()},
              {"mcp", json::object()}};
  std::lock_guard lock(mutex_);
  if (config_.contains("permission") && config_["permission"].is_string())
    out.erase("permission");
  // The defaults are the target, so the user's values win, and a null in the user's file removes a
  // default: {"share": null} leaves no "share" at all.
  deep_merge(out, config_);
  out.erase("$schema");
  return out;
}

std::expected<json, std::string> ConfigStore::patch(const json& patch) {
  if (!patch.is_object()) return std::unexpected("The configuration update must be an object");
  std::lock_guard lock(mutex_);
  // Only reload() clears this error, so a repaired file is accepted after the next reload.
  if (config_error_) return std::unexpected(*config_error_);
  json next = config_;
  // Providers added here would otherwise stay hidden behind an `enabled_providers` list
  // that only names the vendor gateway.
  if (patch.contains("provider") && patch["provider"].is_object() &&
      next.contains("enabled_providers") && next["enabled_providers"].is_array() &&
      !patch.contains("enabled_providers")) {
    // With ["a"] enabled, a patch of providers b (an object) and c (null) gives ["a","b"]. A patch
    // that carries its own `enabled_providers` skips this step, and its list is merged as given.
    auto enabled = next["enabled_providers"];
    for (const auto& [id, value] : patch["provider"].items()) {
      if (value.is_null()) continue;
      if (std::find(enabled.begin(), enabled.end(), id) == enabled.end()) enabled.push_back(id);
    }
    next["enabled_providers"] = enabled;
  }
  deep_merge(next, patch);
  if (auto r = write_file_atomic(paths_.config_file(), to_pretty(next), true); !r)
    return std::unexpected("Cannot write " + paths_.config_file().string() + ": " + r.error());
  config_ = next;
  if (patch.contains("provider") && patch["provider"].is_object()) {
    // The same patch keeps the id list in step: null drops the id, any other value adds it unless
    // it is there already. The file is rewritten only when the list has changed.
    json ids = user_providers_;
    for (const auto& [id, value] : patch["provider"].items()) {
      auto at = std::find(ids.begin(), ids.end(), id);
      if (value.is_null() && at != ids.end()) ids.erase(at);
      else if (!value.is_null() && at == ids.end()) ids.push_back(id);
    }
    if (ids != user_providers_) {
      // The configuration is written already; a failure here only loses the extra listing.
      if (write_file_atomic(paths_.user_providers_file(), to_pretty(ids), true)) user_providers_ = ids;
    }
  }
  return next;
}

json ConfigStore::user_providers() const {
  std::lock_guard lock(mutex_);
  return user_providers_;
}

json ConfigStore::auth() const {
  std::lock_guard lock(mutex_);
  return auth_;
}

// The caller must hold mutex_, which is not recursive, so locking it here again would deadlock. An
// unreadable file was loaded as an empty object, so `next` has none of its content; the backup
// therefore has to come before the write.
std::expected<void, std::string> ConfigStore::write_auth_locked(json next) {
  if (auth_unreadable_) {
    back_up_unreadable(paths_.auth_file(), "not a JSON object");
    auth_unreadable_ = false;
  }
  if (auto r = write_file_atomic(paths_.auth_file(), to_pretty(next), true); !r)
    return std::unexpected("Cannot write " + paths_.auth_file().string() + ": " + r.error());
  auth_ = std::move(next);
  return {};
}

std::expected<void, std::string> ConfigStore::set_auth(const std::string& provider_id,
                                                       const json& record) {
  std::lock_guard lock(mutex_);
  // Reading again keeps records that another process has added since the last load. The flag is
  // passed by reference, so write_auth_locked() acts on the outcome of this very read.
  json next = load_auth(paths_.auth_file(), auth_unreadable_);
  next[provider_id] = record;
  return write_auth_locked(std::move(next));
}

std::expected<void, std::string> ConfigStore::remove_auth(const std::string& provider_id) {
  std::lock_guard lock(mutex_);
  json next = load_auth(paths_.auth_file(), auth_unreadable_);
  // An unknown id erases nothing, but the file is still written.
  next.erase(provider_id);
  return write_auth_locked(std::move(next));
}

}  // namespace agentry
