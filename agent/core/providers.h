#pragma once

// The model providers the configuration enables, with their models and credentials.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_io.h"

namespace agentry {

// One usable provider as the model client needs it.
struct ProviderInfo {
  std::string id;
  std::string name;
  std::string npm;
  std::string base_url;
  std::string api_key;             // from auth.json, an `env` variable or options.apiKey
  json headers = json::object();   // options.headers
  json models = json::object();    // model id -> model record (the page's shape)
  bool connected = false;
};

// The providers the configuration enables, with their credentials.
class ProviderCatalog {
 public:
  using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

  // `user_added` lists providers the user added through the server: they are shown even
  // when `enabled_providers` does not name them (`disabled_providers` still hides them).
  static ProviderCatalog build(const json& config, const json& auth, const EnvLookup& env,
                               const json& user_added = json::array());

  const std::vector<ProviderInfo>& providers() const { return providers_; }
  const ProviderInfo* find(const std::string& id) const;
  // The configured default "provider/model", split at the first "/", when it is usable.
  std::optional<std::pair<std::string, std::string>> default_model() const;

  // {all, connected, default} for GET /provider; keys and secrets stay out.
  json to_json() const;

 private:
  std::vector<ProviderInfo> providers_;
  std::map<std::string, std::string> defaults_;
  std::optional<std::pair<std::string, std::string>> configured_default_;
};

}  // namespace agentry
