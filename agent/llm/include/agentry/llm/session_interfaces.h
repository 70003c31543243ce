#pragma once

// What the model loop needs from the rest of the server. Records are JSON objects in the shapes
// the page reads (Session, UserMessage/AssistantMessage, Part), so an adapter over the server's
// storage and event bus stays thin.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "agentry/llm/chat_client.h"
#include "core/event_types.h"
#include "agentry/tools/tool.h"

namespace agentry::llm {

struct MessageWithParts {
  nlohmann::json info;
  std::vector<nlohmann::json> parts;  // ascending id
};

// A session's messages as they were at one moment, ascending id: shared by whoever reads
// them, never changed.
using History = std::vector<std::shared_ptr<const MessageWithParts>>;

class SessionRecords {
 public:
  virtual ~SessionRecords() = default;
  virtual std::optional<nlohmann::json> session(const std::string& id) = 0;
  virtual void save_session(const nlohmann::json& info) = 0;
  // Reads, changes and stores the session as one step that no other writer of it can split, and
  // hands the stored record to `announce` before another change may start. Nothing happens
  // when the session is gone or `change` returns false.
  virtual void change_session(const std::string& id, const std::function<bool(nlohmann::json&)>& change,
                              const std::function<void(const nlohmann::json&)>& announce) {
    auto s = session(id);
    if (!s || !change(*s)) return;
    save_session(*s);
    announce(*s);
  }
  virtual void save_message(const nlohmann::json& info) = 0;  // insert or replace by id
  virtual void save_part(nlohmann::json part) = 0;           // insert or replace by id
  // A user message with all its parts, stored together or not at all; the cause when not.
  virtual std::optional<std::string> save_prompt(const nlohmann::json& info, const std::vector<nlohmann::json>& parts) {
    save_message(info);
    for (const auto& part : parts) save_part(part);
    return std::nullopt;
  }
  // The first write of the session's records that failed (a disk that is full, say) since
  // `clear_write_failure`, with its cause; such a record is not stored.
  virtual std::optional<std::string> write_failure(const std::string& /*session_id*/) { return std::nullopt; }
  virtual void clear_write_failure(const std::string& /*session_id*/) {}
  // All messages of the session, ascending id, each with its parts.
  virtual std::vector<MessageWithParts> messages(const std::string& session_id) = 0;
  // Counts the changes of the session's messages and parts, whoever makes them: one for each
  // record stored or removed through this interface (each of save_prompt's too), at least one
  // for any other change. Nothing when the records keep no count: then a run reads the
  // session at every step instead of keeping it.
  virtual std::optional<uint64_t> history_version(const std::string& /*session_id*/) { return std::nullopt; }
  virtual void remove_message(const std::string& /*session_id*/, const std::string& /*message_id*/) {}
  // The session's changed files (FileDiff[]) as `GET …/diff` answers them.
  virtual void save_diff(const std::string& /*session_id*/, const nlohmann::json& /*diff*/) {}
  // Makes every record saved so far survive a crash of the process. The loop calls it before
  // it announces the end of a run: a client that saw the run end finds all of it after a restart.
  virtual void flush() {}
};

class EventPublisher {
 public:
  virtual ~EventPublisher() = default;
  // One event `{directory, payload:{type, properties}}`; events of a session are published in
  // causal order from one thread at a time.
  virtual void publish(const std::string& directory, EventType type, const nlohmann::json& properties) = 0;
};

struct ModelInfo {
  std::string provider_id;
  std::string model_id;
  std::string name;
  Endpoint endpoint;
  int64_t context_limit = 0;
  int64_t output_limit = 0;
  // USD per million tokens.
  double cost_input = 0, cost_output = 0, cost_cache_read = 0, cost_cache_write = 0;
  bool accepts_images = false;
  bool think_tags = false;      // a leading <think> block of the content is reasoning
  bool send_reasoning = false;  // echo reasoning_content on assistant messages
  nlohmann::json body_options = nlohmann::json::object();  // extra request members
  nlohmann::json variants = nlohmann::json::object();      // variant name → extra request members
};

using ModelRef = std::pair<std::string, std::string>;  // providerID, modelID

class ModelCatalog {
 public:
  virtual ~ModelCatalog() = default;
  virtual std::optional<ModelInfo> model(const std::string& provider_id, const std::string& model_id) = 0;
  virtual std::optional<ModelRef> default_model() = 0;
  // Model for titles; the prompt's model when none.
  virtual std::optional<ModelRef> small_model() { return std::nullopt; }
};

// Whether tool calls may run: the configured rules, and the user where they say "ask".
class Permissions {
 public:
  // Contained: allowed only to run inside the sandbox (no rule or answer of the user's allowed it).
  enum class Verdict { Allowed, Contained, Denied, Rejected };
  struct Ask {
    const nlohmann::json& session;
    std::string agent;
    tools::PermissionNeed need;
    std::optional<nlohmann::json> tool;  // {messageID, callID}; none for a request about the run
  };
  virtual ~Permissions() = default;
  // False when the agent's rules deny the kind outright: its tools are not offered.
  virtual bool offered(const nlohmann::json& session, const std::string& agent, const std::string& kind) = 0;
  // Blocks while the user decides; a run stopped meanwhile gets Rejected.
  virtual Verdict check(const Ask& ask, std::stop_token stop) = 0;
};

// From a `Provider` record (options.baseURL, options.headers) and one of its `Model` records
// (limit, cost, modalities/capabilities, options), with the key found for the provider.
ModelInfo model_info_from_records(const nlohmann::json& provider, const nlohmann::json& model, const std::string& api_key);

}  // namespace agentry::llm
