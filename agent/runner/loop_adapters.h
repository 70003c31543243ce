#pragma once

// The model loop's view of the server: records in the server's storage, events on its bus,
// models from its provider catalogue.

#include <optional>
#include <string>
#include <vector>

#include "agentry/llm/session_interfaces.h"
#include "core/app.h"

namespace agentry::runner {

// Messages, parts and sessions stored as they are; the loop announces them itself.
class StorageRecords final : public llm::SessionRecords {
 public:
  StorageRecords(Storage& storage, SessionService& sessions) : storage_(storage), sessions_(sessions) {}
  std::optional<json> session(const std::string& id) override;
  void save_session(const json& info) override;
  void change_session(const std::string& id, const std::function<bool(json&)>& change,
                      const std::function<void(const json&)>& announce) override;
  void save_message(const json& info) override;
  void save_part(json part) override;
  std::optional<std::string> save_prompt(const json& info, const std::vector<json>& parts) override;
  std::optional<std::string> write_failure(const std::string& session_id) override;
  void clear_write_failure(const std::string& session_id) override;
  std::vector<llm::MessageWithParts> messages(const std::string& session_id) override;
  std::optional<uint64_t> history_version(const std::string& session_id) override;
  void remove_message(const std::string& session_id, const std::string& message_id) override;
  void save_diff(const std::string& session_id, const json& diff) override;
  void flush() override;

 private:
  Storage& storage_;
  SessionService& sessions_;
};

// Events on the server's bus. Run statuses go through the session service, so that
// `GET /session/status` answers what the loop last announced.
class BusEvents final : public llm::EventPublisher {
 public:
  BusEvents(EventBus& bus, SessionService& sessions) : bus_(bus), sessions_(sessions) {}
  void publish(const std::string& directory, EventType type, const json& properties) override;

 private:
  EventBus& bus_;
  SessionService& sessions_;
};

// Models of the providers the current configuration enables, with their keys.
class ProviderModels final : public llm::ModelCatalog {
 public:
  explicit ProviderModels(App& app) : app_(app) {}
  std::optional<llm::ModelInfo> model(const std::string& provider_id, const std::string& model_id) override;
  std::optional<llm::ModelRef> default_model() override;
  // The configuration's `small_model` ("provider/model") when it names a known model.
  std::optional<llm::ModelRef> small_model() override;

 private:
  App& app_;
};

// "provider/model" split at the first "/"; nothing when either side is empty.
std::optional<llm::ModelRef> split_model_ref(const std::string& text);

}  // namespace agentry::runner
