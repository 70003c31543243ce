#pragma once

// In-memory session records, a recording event publisher and a fixed model catalog.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agentry/llm/session_interfaces.h"

namespace agentry::testing {

class MemoryRecords final : public llm::SessionRecords {
 public:
  std::optional<nlohmann::json> session(const std::string& id) override;
  void save_session(const nlohmann::json& info) override;
  void save_message(const nlohmann::json& info) override;
  void save_part(nlohmann::json part) override;
  std::vector<llm::MessageWithParts> messages(const std::string& session_id) override;
  std::optional<uint64_t> history_version(const std::string& session_id) override;

  // A root session in `directory` with the default title.
  nlohmann::json create_session(const std::string& directory);

 private:
  std::mutex mutex_;
  std::map<std::string, nlohmann::json> sessions_;
  // Messages of different sessions share this map; reading one session's history filters them by
  // their sessionID.
  std::map<std::string, nlohmann::json> messages_;             // by id
  std::map<std::string, std::map<std::string, nlohmann::json>> parts_;  // message id → part id → part
  // Counts message and part saves, so a changed number means that the history may have changed.
  std::map<std::string, uint64_t> versions_;                           // by session
};

struct RecordedEvent {
  std::string directory;
  std::string type;
  nlohmann::json properties;
};

class RecordingEvents final : public llm::EventPublisher {
 public:
  void publish(const std::string& directory, EventType type, const nlohmann::json& properties) override;
  std::vector<RecordedEvent> events() const;
  // Forgets past events, so that a later wait cannot be satisfied by one of them.
  void clear();
  // Waits until an event satisfies `match`.
  bool wait_for(const std::function<bool(const RecordedEvent&)>& match, std::chrono::milliseconds timeout) const;
  bool wait_for_type(const std::string& type, std::chrono::milliseconds timeout) const;

 private:
  // Mutable because the const readers and waiters have to lock it as well.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

class FixedCatalog final : public llm::ModelCatalog {
 public:
  void add(llm::ModelInfo model);
  void set_default(llm::ModelRef ref) { default_ = std::move(ref); }
  // Returns a copy, or nothing when either id differs.
  std::optional<llm::ModelInfo> model(const std::string& provider_id, const std::string& model_id) override;
  std::optional<llm::ModelRef> default_model() override { return default_; }

 private:
  std::mutex mutex_;
  std::vector<llm::ModelInfo> models_;
  std::optional<llm::ModelRef> default_;
};

}  // namespace agentry::testing
