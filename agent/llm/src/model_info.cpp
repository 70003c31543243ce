/*
 * Flattens a provider record and a model record, both JSON objects, into the ModelInfo that
 * request building and cost counting read. Model sections that are missing or not objects are
 * skipped, which leaves the fields' defaults in place. Small helpers turn an unusable limit or
 * price into 0 and an unusable modality list into false.
 */
#include "agentry/llm/session_interfaces.h"

namespace agentry::llm {
using nlohmann::json;

namespace {

double number_at(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool lists_image(const json& list) {
  if (!list.is_array()) return false;
  for (const auto& v : list)
    if (v == "image") return true;
  return false;
}

}  // namespace

ModelInfo model_info_from_records(const json& provider, const json& model, const std::string& api_key) {
  ModelInfo info;
  info.provider_id = provider.value("id", model.value("providerID", ""));
  info.model_id = model.value("id", "");
  info.name = model.value("name", info.model_id);
  const json options = provider.value("options", json::object());
  info.endpoint.base_url = options.value("baseURL", "");
  // A key passed in wins over the one in the provider's options.
  info.endpoint.api_key = api_key.empty() ? options.value("apiKey", "") : api_key;
  if (auto h = options.find("headers"); h != options.end() && h->is_object())
    for (const auto& [k, v] : h->items())
      if (v.is_string()) info.endpoint.headers.emplace_back(k, v.get<std::string>());
  if (auto limit = model.find("limit"); limit != model.end() && limit->is_object()) {
    info.context_limit = static_cast<int64_t>(number_at(*limit, "context"));
    info.output_limit = static_cast<int64_t>(number_at(*limit, "output"));
  }
  if (auto cost = model.find("cost"); cost != model.end() && cost->is_object()) {
    // Prices are per million tokens, as cost_of divides by 1e6: at a price of 3, 500000 input
    // tokens cost 1.5.
    info.cost_input = number_at(*cost, "input");
    info.cost_output = number_at(*cost, "output");
    if (auto cache = cost->find("cache"); cache != cost->end() && cache->is_object()) {
      info.cost_cache_read = number_at(*cache, "read");
      info.cost_cache_write = number_at(*cache, "write");
    }
    // Cache prices may be nested or flat. The larger one wins, so a missing form, read as 0, does
    // not hide the other.
    info.cost_cache_read = std::max(info.cost_cache_read, number_at(*cost, "cache_read"));
    info.cost_cache_write = std::max(info.cost_cache_write, number_at(*cost, "cache_write"));
  }
  if (auto m = model.find("modalities"); m != model.end() && m->is_object()) info.accepts_images = lists_image(m->value("input", json()));
  if (auto c = model.find("capabilities"); c != model.end() && c->is_object()) {
    auto input = c->value("input", json::object());
    // Can only turn image support on; false here leaves what the modalities gave.
    if (input.is_object() && input.value("image", false)) info.accepts_images = true;
  }
  if (auto o = model.find("options"); o != model.end() && o->is_object()) {
    for (const auto& [k, v] : o->items()) {
      // These two switches steer this program and stay out of body_options, which goes into the
      // request. A value that is not a boolean counts as false.
      if (k == "think_tags") info.think_tags = v.is_boolean() && v.get<bool>();
      else if (k == "send_reasoning") info.send_reasoning = v.is_boolean() && v.get<bool>();
      else info.body_options[k] = v;
    }
  }
  // Kept whole; build_chat_request picks one entry by name.
  if (auto v = model.find("variants"); v != model.end() && v->is_object()) info.variants = *v;
  return info;
}

}  // namespace agentry::llm
