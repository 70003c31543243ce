#pragma once

// The agent loop of every session: a user prompt in, model steps and tool calls out, each
// recorded (SessionRecords) and announced (EventPublisher) as it happens.
// Owns: one run per busy session (its queued prompts, its stream, its running tool calls) and
// the title requests; records, events, models and tools are borrowed through LoopDeps and
// must outlive the loop.
// Threads: every public member may be called from any thread. A run, a title request and each
// tool call have threads of their own; abort() and the destructor end them without waiting on
// a blocked tool.
// Errors: the request-facing members answer an Outcome (an HTTP status and a named error); a
// failed run ends with `session.error`, never by throwing.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agentry/llm/chat_client.h"
#include "agentry/llm/prompt_input.h"
#include "agentry/llm/session_interfaces.h"
#include "agentry/tools/tool.h"
#include "core/failure.h"
#include "core/ids.h"
#include "snapshot/snapshots.h"

namespace agentry::llm {

struct LoopOptions {
  int max_steps = 100;  // model steps per run; the last one is offered no tools
  RetryPolicy retry;
  std::chrono::milliseconds text_throttle{50};
  // Streamed text goes out as deltas between a complete record at its start and one at its end.
  // A delta of less than `delta_bytes` waits up to `delta_wait` throttle intervals for more: a
  // slow stream sends fewer, larger events, whose own bytes grow less with its duration.
  size_t delta_bytes = 1024;
  int delta_wait = 8;
  // When set, a complete record is sent again at most this often, once the text has doubled
  // since the last one (a page that missed a delta fetches the message either way).
  std::optional<std::chrono::milliseconds> complete_every;
  std::chrono::milliseconds stall_timeout{120'000};
  std::string default_agent = "build";
  bool titles = true;
};

struct LoopDeps {
  SessionRecords* records = nullptr;
  EventPublisher* events = nullptr;
  ModelCatalog* models = nullptr;
  const tools::ToolRegistry* tools = nullptr;
  IdGenerator* ids = nullptr;  // global_ids() when none
  // Snapshots of session folders for step states and turn diffs; none: no diffs.
  snapshot::Snapshots* snapshots = nullptr;
  // Asked before the third identical tool call in a row runs; true lets it run. Without it
  // the call is refused and the run stops.
  std::function<bool(const nlohmann::json& session, const std::string& tool, const nlohmann::json& input)> allow_repeat;
  // Sections the system prompt carries for a session (project instructions, skills, memory),
  // read at every step so edits apply to the next one.
  std::function<std::string(const nlohmann::json& session)> system_context;
  // Whether a tool of the registry is offered to a session at all (a switch may take one away).
  std::function<bool(const nlohmann::json& session, const std::string& tool)> tool_available;
  // Asked before each call runs (and about repeated calls, instead of allow_repeat); none:
  // every offered call runs.
  Permissions* permissions = nullptr;
  // Fills in what the server lends a tool call (to-dos, questions, write journal).
  std::function<void(tools::ToolContext& ctx)> tool_context;
};

class Workers;
struct StepEnv;
struct StepOutcome;

// One runner per busy session: takes prompts, runs model steps and tools, publishes message,
// part and status events, and stops at once on abort. Each run and each title request has a
// thread of its own (blocking streams and tools); a tool call runs on a further thread that
// the run stops waiting for on abort, so a tool stuck in a blocking call cannot hold the turn.
class SessionLoop {
 public:
  SessionLoop(LoopDeps deps, LoopOptions options = {});
  ~SessionLoop();  // aborts every run and waits for it
  SessionLoop(const SessionLoop&) = delete;
  SessionLoop& operator=(const SessionLoop&) = delete;

  // Stores the user message (events included) and starts or feeds the session's run. Replies
  // with `{info, parts}` of the user message as soon as it is stored.
  Outcome<nlohmann::json> prompt(const std::string& session_id, const nlohmann::json& body);
  // Runs a command the user typed (`{command, agent?, model?}`) as one bash tool part of a new
  // assistant message, with no model call and no permission request; replies with that
  // message `{info, parts}` once the command has ended. A busy session answers 409.
  Outcome<nlohmann::json> shell(const std::string& session_id, const nlohmann::json& body);
  // Stops the session's run: the stream, the tools and any queued prompt. True also when idle.
  bool abort(const std::string& session_id);

  nlohmann::json status(const std::string& session_id) const;  // SessionStatus
  // Busy and retrying sessions only, of one directory when one is given.
  nlohmann::json statuses(const std::string& directory = "") const;
  // Runs `work` while the session counts as busy, so no turn starts meanwhile; 409 when it is
  // busy already. A prompt that arrives meanwhile is answered afterwards.
  Outcome<nlohmann::json> exclusive(const std::string& session_id, const std::string& directory,
                                    const std::function<Outcome<nlohmann::json>()>& work);
  // Writes a summary of the session's history (body: providerID, modelID); the next model
  // request starts from it. Replies true once it is written.
  Outcome<nlohmann::json> summarize(const std::string& session_id, const nlohmann::json& body);

  bool wait_idle(const std::string& session_id, std::chrono::milliseconds timeout) const;
  // For a deleted session: stops its run and drops what the loop kept of it. Nothing of the
  // session is written or announced afterwards; waits for the run to end, at most `patience`.
  void forget(const std::string& session_id, std::chrono::milliseconds patience = std::chrono::seconds(5));

  struct Run;

 private:
  std::shared_ptr<Run> run_for(const std::string& session_id, const std::string& directory);
  void run_session(const std::shared_ptr<Run>& run);
  void start_title(const std::shared_ptr<Run>& run, const MessageWithParts& user);
  void set_status(Run& run, const nlohmann::json& status);
  // The end of a run, announced once its records are durable: idle status, then
  // `session.idle`, or `session.error` when it failed.
  void announce_end(Run& run, std::optional<Failure> error);
  // Clears the busy mark after exclusive work, or hands over to a prompt that came meanwhile.
  void release(const std::shared_ptr<Run>& run);
  std::shared_ptr<snapshot::Tracker> tracker_for(const nlohmann::json& session) const;
  // A compaction message and the summary answering it, in the run's events.
  StepOutcome compact(StepEnv& env, const ModelRef& model, bool automatic);
  // Stores each turn's changed files in its user message; gives the whole session's (nothing
  // without snapshots). `changed` tells whether any turn changed a file.
  std::optional<std::vector<snapshot::FileDiff>> finish_turns(StepEnv& env,
                                                              const std::vector<std::pair<std::string, std::string>>& turns,
                                                              bool& changed);
  IdGenerator& ids() const { return deps_.ids ? *deps_.ids : global_ids(); }

  LoopDeps deps_;
  LoopOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<Run>> runs_;
  std::vector<std::weak_ptr<CancelToken>> title_requests_;  // guarded by mutex_
  bool shutting_down_ = false;                             // guarded by mutex_
  std::unique_ptr<Workers> workers_;
};

}  // namespace agentry::llm
