#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "agentry/llm/chat_client.h"
#include "agentry/llm/prompt_input.h"
#include "agentry/llm/session_interfaces.h"
#include "agentry/tools/tool.h"

namespace agentry::llm {

struct LoopOptions {
  int max_steps = 100;  // model steps per run; the last one is offered no tools
  RetryPolicy retry;
  std::chrono::milliseconds text_throttle{50};
  std::chrono::milliseconds stall_timeout{120'000};
  std::string default_agent = "build";
  bool titles = true;
};

struct LoopDeps {
  SessionRecords* records = nullptr;
  EventPublisher* events = nullptr;
  ModelCatalog* models = nullptr;
  const tools::ToolRegistry* tools = nullptr;
  NewId new_id;  // ascending ids; ascending_id() when empty
  // Told of every id a client supplied, so later ids sort after it; observe_id() when empty.
  std::function<void(const std::string& id)> observe_id;
  // Asked before the third identical tool call in a row runs; true lets it run. Without it
  // the call is refused and the run stops.
  std::function<bool(const nlohmann::json& session, const std::string& tool, const nlohmann::json& input)> allow_repeat;
};

// One runner per busy session: takes prompts, runs model steps and tools, publishes message,
// part and status events, and stops at once on abort.
class SessionLoop {
 public:
  SessionLoop(LoopDeps deps, LoopOptions options = {});
  ~SessionLoop();  // aborts every run and waits for it
  SessionLoop(const SessionLoop&) = delete;
  SessionLoop& operator=(const SessionLoop&) = delete;

  // Stores the user message (events included) and starts or feeds the session's run. Replies
  // with `{info, parts}` of the user message as soon as it is stored.
  std::expected<nlohmann::json, ApiError> prompt(const std::string& session_id, const nlohmann::json& body);
  // Stops the session's run: the stream, the tools and any queued prompt. True also when idle.
  bool abort(const std::string& session_id);

  nlohmann::json status(const std::string& session_id) const;  // SessionStatus
  // Busy and retrying sessions only, of one directory when one is given.
  nlohmann::json statuses(const std::string& directory = "") const;
  bool wait_idle(const std::string& session_id, std::chrono::milliseconds timeout) const;
  // For a deleted session: stops its run, waits for it and drops what the loop kept of it.
  void forget(const std::string& session_id);

  struct Run;

 private:
  std::shared_ptr<Run> run_for(const std::string& session_id);
  void start_runner(const std::shared_ptr<Run>& run);
  void run_session(const std::shared_ptr<Run>& run);
  void start_title(const std::shared_ptr<Run>& run, const MessageWithParts& user);

  LoopDeps deps_;
  LoopOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<Run>> runs_;
  struct TitleJob {
    std::thread thread;
    std::shared_ptr<CancelToken> cancel;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<TitleJob> title_jobs_;
  std::atomic<bool> shutting_down_{false};
};

}  // namespace agentry::llm
