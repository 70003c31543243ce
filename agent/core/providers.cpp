/*
 * Builds the list of model providers from the configuration, the stored credentials and the
 * environment, and answers questions about it. build makes one pass over config["provider"]: it
 * filters entries by the enabled and disabled lists, picks a key, turns the model entries into
 * records and notes a default model per provider. find, default_model and to_json read that result
 * and change nothing, so a changed configuration or key shows up only after another build.
 */
#include "core/providers.h"

#include <algorithm>

namespace agentry {
namespace {

// The fallback covers a missing key, a value of another type and an argument that is no object. An
// empty string that is present is returned as it is, so {"name": ""} gives "" and not the
// fallback.
std::string text(const json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Anything but an array lists nothing. Callers for whom no list means no restriction have to test
// is_array() themselves, as build does for enabled_providers.
bool listed(const json& list, const std::string& id) {
  return list.is_array() && std::find(list.begin(), list.end(), id) != list.end();
}

json model_record(const std::string& provider_id, const std::string& model_id,
                  const json& config) {
  json model = {{"id", model_id},
                {"providerID", provider_id},
                {"name", text(config, "name", model_id)},
                {"limit", {{"context", 0}, {"output", 0}}},
                {"cost", {{"input", 0}, {"output", 0}}},
                {"options", json::object()}};
  if (!config.is_object()) return model;
  for (const char* key : {"family", "status", "release_date", "variants", "options"})
    if (config.contains(key)) model[key] = config[key];
  if (config.contains("cost") && config["cost"].is_object()) model["cost"] = config["cost"];
  // Limits are taken over one by one, unlike cost, which is replaced whole: {"context": 8000}
  // gives context 8000 and leaves output at 0.
  if (config.contains("limit") && config["limit"].is_object()) {
    for (const char* key : {"context", "output"})
      if (config["limit"].contains(key) && config["limit"][key].is_number())
        model["limit"][key] = config["limit"][key];
  }
  json input = json::array({"text"}), output = json::array({"text"});
  if (config.contains("modalities") && config["modalities"].is_object()) {
    model["modalities"] = config["modalities"];
    if (config["modalities"].contains("input")) input = config["modalities"]["input"];
    if (config["modalities"].contains("output")) output = config["modalities"]["output"];
  }
  json caps = json::object();
  for (const char* kind : {"text", "image", "audio", "video", "pdf"}) caps[kind] = listed(input, kind);
  model["capabilities"] = {{"input", caps}, {"toolcall", true}, {"reasoning", false}};
  return model;
}

}  // namespace

ProviderCatalog ProviderCatalog::build(const json& config, const json& auth,
                                       const EnvLookup& env, const json& user_added) {
  ProviderCatalog catalog;
  const json enabled = config.is_object() && config.contains("enabled_providers")
                           ? config["enabled_providers"]
                           : json();
  const json disabled = config.is_object() && config.contains("disabled_providers")
                            ? config["disabled_providers"]
                            : json();
  const std::string model = text(config, "model");
  // Split at the first slash, so "a/b/c" becomes provider "a" and model "b/c". Without a slash, or
  // with one in front, no default is configured.
  if (const auto slash = model.find('/'); slash != std::string::npos && slash > 0)
    catalog.configured_default_ = {model.substr(0, slash), model.substr(slash + 1)};

  if (!config.is_object() || !config.contains("provider") || !config["provider"].is_object())
    return catalog;
  for (const auto& [id, entry] : config["provider"].items()) {
    if (!entry.is_object()) continue;
    // Without an array there is no restriction; an empty array lets only user_added through. The
    // disabled list is tested separately and wins over both.
    if (enabled.is_array() && !listed(enabled, id) && !listed(user_added, id)) continue;
    if (listed(disabled, id)) continue;
    ProviderInfo p;
    p.id = id;
    p.name = text(entry, "name", id);
    p.npm = text(entry, "npm");
    const json options = entry.contains("options") && entry["options"].is_object()
                             ? entry["options"]
                             : json::object();
    p.base_url = text(options, "baseURL");
    if (options.contains("headers") && options["headers"].is_object())
      p.headers = options["headers"];
    // The first source with a non-empty key wins: auth, then the variables of env in their order,
    // then options.apiKey.
    if (auth.is_object() && auth.contains(id)) p.api_key = text(auth[id], "key");
    if (p.api_key.empty() && entry.contains("env") && entry["env"].is_array()) {
      for (const auto& name : entry["env"]) {
        if (!name.is_string()) continue;
        if (auto value = env(name.get<std::string>()); value && !value->empty()) {
          p.api_key = *value;
          break;
        }
      }
    }
    if (p.api_key.empty()) p.api_key = text(options, "apiKey");
    p.connected = !p.api_key.empty();
    if (entry.contains("models") && entry["models"].is_object())
      for (const auto& [model_id, model_config] : entry["models"].items())
        p.models[model_id] = model_record(id, model_id, model_config);
    if (!p.models.empty()) {
      // The configured model counts only if this provider really has it; otherwise the first model
      // in the object's order stands in. A provider without models gets no entry in defaults_.
      const bool configured = catalog.configured_default_ &&
                              catalog.configured_default_->first == id &&
                              p.models.contains(catalog.configured_default_->second);
      catalog.defaults_[id] =
          configured ? catalog.configured_default_->second : p.models.begin().key();
    }
    catalog.providers_.push_back(std::move(p));
  }
  return catalog;
}

// The pointer leads into providers_, so it must not outlive the catalog.
const ProviderInfo* ProviderCatalog::find(const std::string& id) const {
  for (const auto& p : providers_)
    if (p.id == id) return &p;
  return nullptr;
}

// A configured default that exists wins even when its provider has no key. Failing that, the first
// connected provider with models is taken.
std::optional<std::pair<std::string, std::string>> ProviderCatalog::default_model() const {
  if (configured_default_) {
    if (const auto* p = find(configured_default_->first);
        p && p->models.contains(configured_default_->second))
      return configured_default_;
  }
  for (const auto& p : providers_)
    if (p.connected && defaults_.contains(p.id)) return std::pair{p.id, defaults_.at(p.id)};
  return std::nullopt;
}

json ProviderCatalog::to_json() const {
  json all = json::array(), connected = json::array(), defaults = json::object();
  for (const auto& p : providers_) {
    json options = json::object();
    if (!p.base_url.empty()) options["baseURL"] = p.base_url;
    all.push_back({{"id", p.id},
                   {"name", p.name},
                   {"source", "config"},
                   {"env", json::array()},
                   {"options", options},
                   {"models", p.models}});
    if (p.connected) connected.push_back(p.id);
  }
  for (const auto& [id, model] : defaults_) defaults[id] = model;
  return {{"all", all}, {"connected", connected}, {"default", defaults}};
}

}  // namespace agentry
