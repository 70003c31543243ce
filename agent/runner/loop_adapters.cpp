#include "runner/loop_adapters.h"

#include "zentil/common/log.h"

namespace agentry::runner {

// A write the storage refused (disk full, locked file) is logged here; the storage notes it for
// its session, and the loop ends the turn with it as an error.
static void check(const Storage::Result& result, const char* what) {
  if (!result) zentil::log::error("agentry: could not store the ", what, ": ", result.error());
}

std::optional<json> StorageRecords::session(const std::string& id) { return storage_.session(id); }

void StorageRecords::save_session(const json& info) {
  // A session deleted meanwhile stays deleted.
  if (!storage_.session(info.value("id", ""))) return;
  check(storage_.put_session(info), "session");
}

void StorageRecords::change_session(const std::string& id, const std::function<bool(json&)>& change,
                                    const std::function<void(const json&)>& announce) {
  sessions_.change(id, change, announce);
}

void StorageRecords::save_message(const json& info) { check(storage_.put_message(info), "message"); }

void StorageRecords::save_part(json part) { check(storage_.put_part(std::move(part)), "part"); }

std::optional<std::string> StorageRecords::save_prompt(const json& info, const std::vector<json>& parts) {
  auto stored = storage_.transaction([&]() -> Storage::Result {
    if (auto r = storage_.put_message(info); !r) return r;
    for (const auto& part : parts)
      if (auto r = storage_.put_part(part); !r) return r;
    return {};
  });
  if (stored) return std::nullopt;
  check(stored, "prompt");
  return stored.error();
}

std::optional<std::string> StorageRecords::write_failure(const std::string& session_id) {
  return storage_.write_failure(session_id);
}

void StorageRecords::clear_write_failure(const std::string& session_id) { storage_.clear_write_failure(session_id); }

std::vector<llm::MessageWithParts> StorageRecords::messages(const std::string& session_id) {
  std::vector<llm::MessageWithParts> out;
  for (auto& record : storage_.messages(session_id, std::nullopt)) {
    llm::MessageWithParts m;
    m.info = std::move(record["info"]);
    for (auto& part : record["parts"]) m.parts.push_back(std::move(part));
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<uint64_t> StorageRecords::history_version(const std::string& session_id) {
  return storage_.history_version(session_id);
}

void StorageRecords::remove_message(const std::string&, const std::string& message_id) {
  check(storage_.delete_message(message_id), "removal of a message");
}

void StorageRecords::save_diff(const std::string& session_id, const json& diff) {
  check(storage_.put_diff(session_id, diff), "session diff");
}

void StorageRecords::flush() { check(storage_.flush(), "parts of the turn"); }

void BusEvents::publish(const std::string& directory, EventType type, const json& properties) {
  if (type == events::session_status && properties.contains("sessionID") && properties["sessionID"].is_string()) {
    sessions_.set_status(properties["sessionID"].get<std::string>(), properties.value("status", json::object()));
    return;
  }
  bus_.publish(directory, type, properties);
}

std::optional<llm::ModelRef> split_model_ref(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
  return llm::ModelRef{text.substr(0, slash), text.substr(slash + 1)};
}

std::optional<llm::ModelInfo> ProviderModels::model(const std::string& provider_id, const std::string& model_id) {
  const auto snapshot = app_.snapshot();
  const auto* provider = snapshot->providers.find(provider_id);
  if (!provider || !provider->models.is_object()) return std::nullopt;
  const auto found = provider->models.find(model_id);
  if (found == provider->models.end()) return std::nullopt;
  json record = found->is_object() ? *found : json::object();
  if (!record.contains("id")) record["id"] = model_id;
  json options = {{"baseURL", provider->base_url}};
  if (provider->headers.is_object() && !provider->headers.empty()) options["headers"] = provider->headers;
  const json provider_record = {{"id", provider->id}, {"options", options}};
  return llm::model_info_from_records(provider_record, record, provider->api_key);
}

std::optional<llm::ModelRef> ProviderModels::default_model() { return app_.snapshot()->providers.default_model(); }

std::optional<llm::ModelRef> ProviderModels::small_model() {
  const auto snapshot = app_.snapshot();
  const auto& config = snapshot->config;
  if (!config.is_object() || !config.contains("small_model") || !config["small_model"].is_string())
    return std::nullopt;
  auto ref = split_model_ref(config["small_model"].get<std::string>());
  if (!ref || !model(ref->first, ref->second)) return std::nullopt;
  return ref;
}

}  // namespace agentry::runner
